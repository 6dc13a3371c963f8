/*
 * Holds the page's style and script as text built into the program. The two meet in the class
 * names the script gives its cells, and the script also relies on the ids in the page and on the
 * key names of the API's JSON, so a name changed in one place must be changed in the others.
 */
#include "view/view_assets.h"

// The text ends at the first )css" so the style must not contain that. Below a width of 40em the
// cells of class wide are hidden, in the header and in the rows alike.
extern const char view_css[] =
    R"css(body{font-family:system-ui,sans-serif;margin:0 auto;padding:0 .8em 2em;max-width:72em;color:#1d1d1f}
h1{font-size:1.3em;margin:.8em 0 .2em}h2{font-size:1.1em;margin:1.4em 0 .4em}
p.zone{margin:0;color:#555}
table{border-collapse:collapse;width:100%;font-size:.95em}
th,td{text-align:left;padding:.35em .5em;border-bottom:1px solid #ddd;vertical-align:top}
th{background:#f3f3f5}
td.n{text-align:right;font-variant-numeric:tabular-nums}
.card{font-family:ui-monospace,monospace}
.online{color:#0a6b2e;font-weight:600}.offline{color:#a4161a;font-weight:600}
.lost{color:#a4161a;font-weight:600}
form{display:flex;flex-wrap:wrap;gap:.5em;align-items:end}
label{display:flex;flex-direction:column;font-size:.85em}
input,select,button{font-size:1em;padding:.3em}
p.error{background:#fde8e8;border:1px solid #a4161a;padding:.5em}
#live{font-size:.85em;color:#555}
.scroll{overflow-x:auto}
@media (max-width:40em){th.wide,td.wide{display:none}}
)css";

// A readers event carries the whole list and replaces the table's body; a card event carries one
// card, put on top, and rows beyond 100 fall off the end. Cards are followed only when the table's
// data-live is yes. when() cuts times by position: 2027-01-01T09:00:00.250+01:00 has its date in 0
// to 10, its time in 11 to 19 and its offset from 23, so the API's times must keep three digits of
// milliseconds. The elements live and zone must be in the page, or the script stops with an error.
extern const char view_js[] =
    R"js(// Readers and cards as they come, without a reload: the view's stream of
// server-sent events. Every text goes in as text, never as HTML.
(function () {
  var live = document.getElementById('live');
  var readers = document.getElementById('readers');
  var cards = document.getElementById('cards');
  var following = cards && cards.getAttribute('data-live') === 'yes';
  function cell(row, text, cls) {
    var td = document.createElement('td');
    td.textContent = text;
    if (cls) td.className = cls;
    row.appendChild(td);
  }
  var offset = document.getElementById('zone').getAttribute('data-offset');
  // 2027-01-01 09:00:00, its offset when it is not the zone's now.
  function when(t) {
    if (t === null) return '-';
    var shown = t.slice(0, 10) + ' ' + t.slice(11, 19);
    return t.slice(23) === offset ? shown : shown + t.slice(23);
  }
  function showReaders(list) {
    var body = document.createElement('tbody');
    list.forEach(function (r) {
      var row = document.createElement('tr');
      row.setAttribute('data-reader', r.reader);
      cell(row, r.reader);
      cell(row, r.status === null ? '-' : r.status, r.online ? 'online' : 'offline');
      cell(row, when(r.since), 'wide');
      cell(row, when(r.last_seen));
      cell(row, String(r.cards_today), 'n');
      cell(row, String(r.lost_today), r.lost_today > 0 ? 'n lost' : 'n');
      body.appendChild(row);
    });
    readers.replaceChild(body, readers.tBodies[0]);
  }
  function addCard(c) {
    var body = cards.tBodies[0];
    var row = document.createElement('tr');
    row.setAttribute('data-id', c.id);
    cell(row, when(c.time));
    cell(row, c.reader);
    cell(row, c.card, 'card');
    cell(row, 'seq ' + c.seq + ' of ' + c.journal + (c.time_synced ? '' : ' (clock not set)'), 'wide');
    body.insertBefore(row, body.firstChild);
    while (body.rows.length > 100) body.deleteRow(body.rows.length - 1);
    var none = document.getElementById('no-cards');
    if (none) none.remove();
  }
  var stream = new EventSource('api/stream');
  stream.addEventListener('readers', function (e) { showReaders(JSON.parse(e.data)); });
  if (following) stream.addEventListener('card', function (e) { addCard(JSON.parse(e.data)); });
  stream.onopen = function () { live.textContent = 'live'; };
  stream.onerror = function () { live.textContent = 'not live: the view is away, trying again'; };
})();
)js";
