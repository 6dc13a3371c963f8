// The service manager's status line for the unit (systemctl status shows
// it): what the check waits for, what the unit reads, what the publisher's
// link to the site does.
#pragma once

// Nothing happens outside a unit that gave a notification socket.
void notify_status(const char* text);
