// The view's HTTP server: libmicrohttpd (as systemd's journal gateway), a
// thread for each connection so that a live stream waits without holding
// the others up, GET and HEAD only. Over TLS (GnuTLS, through the
// library) a request is answered only when the client's certificate is
// one the site's authority signed; every answer says not to be kept
// (card numbers are personal data) and lets the page run no script, style
// or connection but its own.
#pragma once

#include <cstddef>

#include "view/site_view.h"
#include "view/view_settings.h"

struct MHD_Daemon;

struct ViewServer {
  MHD_Daemon* daemon = nullptr;
  SiteView* view = nullptr;
  const ViewSettings* settings = nullptr;
  bool tls = false;
  // The TLS files' bytes, kept while the server runs.
  char* cert = nullptr;
  char* key = nullptr;
  char* ca = nullptr;
  char error[4400] = {};
};

// SETTINGS' server for VIEW started: false with why in the server's error
// (NEEDS_PERSON for what a person must mend: a file, an address taken).
bool view_server_start(ViewServer& server, SiteView& view, const ViewSettings& settings,
                       bool& needs_person);
// Its connections ended (a live stream within a tenth of a second), then
// the server.
void view_server_stop(ViewServer& server);
