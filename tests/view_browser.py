#!/usr/bin/env python3
"""The view's page in Debian's chromium, headless, driven over its DevTools
protocol (python3-websocket): the page opened once, then without a reload a
card published through the broker appears within two seconds, the reader
whose publisher is killed turns offline, and a search finds the card; a
screenshot of the page is saved. Then with JavaScript off, the readers'
table is there all the same.

  view_browser.py CHROMIUM_PORT VIEW_URL FEED PUBLISHER_PID SCREENSHOT

FEED is the publisher's input (a FIFO): a card line written to it is
published by the board's publisher. Each step says what it saw; the exit
status is the number of steps that failed."""

import base64
import json
import os
import signal
import sys
import time
import urllib.request

import websocket

debug_port, url, feed, publisher_pid, screenshot = sys.argv[1:6]
failed = 0


def target():
    with urllib.request.urlopen(f"http://127.0.0.1:{debug_port}/json/list") as answer:
        pages = [t for t in json.load(answer) if t["type"] == "page"]
    return pages[0]["webSocketDebuggerUrl"]


socket = websocket.create_connection(target(), timeout=30, suppress_origin=True)
calls = 0


def call(method, **params):
    global calls
    calls += 1
    socket.send(json.dumps({"id": calls, "method": method, "params": params}))
    while True:
        message = json.loads(socket.recv())
        if message.get("id") == calls:
            if "error" in message:
                raise RuntimeError(f"{method}: {message['error']}")
            return message.get("result", {})


def evaluate(expression):
    result = call("Runtime.evaluate", expression=expression, returnByValue=True)
    return result.get("result", {}).get("value")


def until(what, expression, seconds):
    """Seconds until EXPRESSION is true on the page (polled each 20 ms), or
    None when it is not within SECONDS."""
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        if evaluate(expression):
            return time.monotonic() - start
        time.sleep(0.02)
    return None


def step(what, ok, said):
    global failed
    print(f"{'ok' if ok else 'FAIL'}: {what}: {said}")
    if not ok:
        failed += 1


def reader_status(name):
    return ("(function () { var r = document.querySelector('#readers tr[data-reader=\"%s\"]');"
            " return r ? r.cells[1].textContent + ' ' + r.cells[1].className : ''; })()" % name)


call("Page.enable")
call("Emulation.setDeviceMetricsOverride", width=1100, height=700, deviceScaleFactor=1,
     mobile=False)
call("Page.navigate", url=url)
loaded = until("loaded", "document.readyState === 'complete'", 10)
step("the page loads", loaded is not None, f"in {loaded}")
live = until("live", "document.getElementById('live').textContent === 'live'", 10)
step("the page follows the site", live is not None, evaluate("document.getElementById('live').textContent"))
online = until("online", reader_status("door1") + " === 'online online'", 10)
step("door1 is online", online is not None, evaluate(reader_status("door1")))
navigations = evaluate("performance.getEntriesByType('navigation').length")

# A card read at the door: the publisher's line, through the broker and the
# logbook, onto the open page.
with open(feed, "w") as lines:
    lines.write("  7,12345\r\n")
    lines.flush()
card = "Array.from(document.querySelectorAll('#cards td.card')).some(function (c) { return c.textContent === '007,12345'; })"
seen = until("card", card, 2)
step("the card on the open page within 2 s", seen is not None,
     f"after {seen:.3f} s" if seen is not None else "not within 2 s")
step("without a reload", evaluate("performance.getEntriesByType('navigation').length") == navigations
     and evaluate("document.getElementById('live').textContent") == "live", "the same page")
shot = call("Page.captureScreenshot", format="png")
with open(screenshot, "wb") as out:
    out.write(base64.b64decode(shot["data"]))

# The board gone: its publisher killed, the broker's will, the page says so.
os.kill(int(publisher_pid), signal.SIGKILL)
offline = until("offline", reader_status("door1") + " === 'offline offline'", 10)
step("door1 offline once its publisher is killed", offline is not None,
     f"after {offline:.3f} s: {evaluate(reader_status('door1'))}" if offline is not None
     else evaluate(reader_status("door1")))

# A search by the form, as a person fills it in.
evaluate("document.querySelector('input[name=card]').value = '7,12345';"
         " document.querySelector('form').submit(); true")
time.sleep(0.2)
until("loaded", "document.readyState === 'complete' && !!document.getElementById('cards')", 10)
found = evaluate("document.querySelector('h2:nth-of-type(3)').textContent + ': ' +"
                 " Array.from(document.querySelectorAll('#cards tbody tr')).map(function (r)"
                 " { return r.cells[1].textContent + ' ' + r.cells[2].textContent; }).join(', ')")
step("the search finds the card", found == "Cards found: door1 007,12345", found)

# With JavaScript off: the readers' table is the page's own, and the page
# says it does not follow the site.
call("Emulation.setScriptExecutionDisabled", value=True)
call("Page.navigate", url=url)
html = ""
start = time.monotonic()
while time.monotonic() - start < 10 and "</html>" not in html:
    time.sleep(0.1)
    root = call("DOM.getDocument")["root"]["nodeId"]
    html = call("DOM.getOuterHTML", nodeId=root)["outerHTML"]
row = '<tr data-reader="door1"><td>door1</td><td class="offline">offline</td>'
step("without JavaScript, the readers' table", row in html,
     row if row in html else html[:2000])
still = "not live: this page does not follow the site without JavaScript (reload it)"
step("without JavaScript, the page says it is not live", still in html, still)
socket.close()
sys.exit(failed)
