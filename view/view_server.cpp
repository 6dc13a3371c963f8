/*
 * Serves the view over HTTP or HTTPS with libmicrohttpd, one thread for each connection.
 * view_server_start reads the TLS files and starts the daemon, which calls answer for each
 * request; answer checks the client and the method, takes the parameters and has a reply built
 * under the view's lock, then sends it once the lock is released. /api/stream is different: its
 * response stays open, and the library calls stream_read for more until the view stops. The
 * SiteView is shared by all these threads, so the store is read only with its lock held.
 * view_server_stop ends the streams first, then the daemon, then frees the files' bytes.
 */
#include "view/view_server.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <microhttpd.h>
#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "daemon/clock.h"
#include "daemon/format_text.h"
#include "view/view_answers.h"
#include "view/view_assets.h"
#include "view/view_file.h"
#include "view/view_stream.h"

namespace {

// What is not listed falls to default-src 'none', so a new kind of content on the page needs its
// own entry here. 'self' does not allow inline script or style, so the page has to link to both.
constexpr char security_policy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

// What the library says of itself (a port taken, a bad key), kept for the
// line the view ends with.
void library_said(void* data, const char* format, va_list arguments) {
  auto& server = *static_cast<ViewServer*>(data);
  // Messages are put one behind the other, since the library may say several before it gives up.
  // One that is too long is cut, and once the buffer is nearly full later ones are dropped.
  const std::size_t used = std::strlen(server.error);
  if (used + 2 < sizeof server.error) {
    // (The library's own format: vsnprintf only here, never on a card.)
    (void)std::vsnprintf(server.error + used, sizeof server.error - used, format, arguments);
  }
}

// The library takes its own copy of BODY (MHD_RESPMEM_MUST_COPY), so callers may free theirs as
// soon as this returns, as answer and client_trusted do.
MHD_Result send(MHD_Connection* connection, int status, const char* type, const char* body,
                std::size_t length) {
  MHD_Response* response =
      MHD_create_response_from_buffer(length, const_cast<char*>(body), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) {
    return MHD_NO;
  }
  MHD_add_response_header(response, "Content-Type", type);
  MHD_add_response_header(response, "Cache-Control", "no-store");
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Content-Security-Policy", security_policy);
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  // HTTP asks that a 405 name the methods that are allowed.
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED) {
    MHD_add_response_header(response, "Allow", "GET, HEAD");
  }
  const MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(status), response);
  // Gives up only this function's hold on the response; a queued one lives on until the library
  // has sent it.
  MHD_destroy_response(response);
  return result;
}

MHD_Result send_reply(MHD_Connection* connection, ViewReply& reply) {
  // A body that ran out of memory may be cut anywhere, so a constant text, which needs no
  // building, is sent in its place.
  if (reply.body.failed) {
    constexpr char none[] = "{\"error\":\"the view has no memory for the answer\"}\n";
    return send(connection, 500, "application/json", none, sizeof none - 1);
  }
  return send(connection, reply.status, reply.type, reply.body.data, reply.body.used);
}

// The common name of the client's certificate into NAME: false when it
// has none to tell.
bool client_name(gnutls_session_t session, char (&name)[256]) {
  unsigned count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
  gnutls_x509_crt_t crt = nullptr;
  std::size_t size = sizeof name;
  // Each step needs the one before it, and && stops at the first that fails. The first certificate
  // of the chain is the client's own. size goes in as the room in NAME, so a name that does not
  // fit is an error and not a cut name that might match another.
  const bool told =
      chain != nullptr && count > 0 && gnutls_x509_crt_init(&crt) == 0 &&
      gnutls_x509_crt_import(crt, &chain[0], GNUTLS_X509_FMT_DER) == 0 &&
      gnutls_x509_crt_get_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, 0, name, &size) == 0;
  // Only the parsed certificate is ours to free; the chain belongs to the session.
  if (crt != nullptr) {
    gnutls_x509_crt_deinit(crt);
  }
  return told;
}

// Whether the client showed a certificate the site's authority signed, of
// a name it answers; a 403 that says why when not.
bool client_trusted(const ViewServer& server, MHD_Connection* connection, MHD_Result& refused) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
  auto* session = info != nullptr ? static_cast<gnutls_session_t>(info->tls_session) : nullptr;
  unsigned status = 0;
  const int result = session != nullptr ? gnutls_certificate_verify_peers2(session, &status)
                                        : GNUTLS_E_INTERNAL_ERROR;
  char name[256] = {};
  // result says whether the check could be made, status what it found, and both have to be 0. The
  // name is then compared whole and by case; with no names in the settings every client is
  // refused.
  if (result == 0 && status == 0 && client_name(session, name)) {
    for (int i = 0; i < server.settings->client_name_count; ++i) {
      if (std::strcmp(name, server.settings->client_names[i]) == 0) {
        return true;
      }
    }
  }
  char reason[400];
  if (result == GNUTLS_E_NO_CERTIFICATE_FOUND || result == GNUTLS_E_INTERNAL_ERROR) {
    format_text(reason, sizeof reason, "this client showed no certificate");
  } else if (result != 0) {
    format_text(reason, sizeof reason, "%s", gnutls_strerror(result));
  } else if ((status & GNUTLS_CERT_EXPIRED) != 0) {
    format_text(reason, sizeof reason, "its certificate has expired");
  } else if ((status & GNUTLS_CERT_NOT_ACTIVATED) != 0) {
    format_text(reason, sizeof reason, "its certificate is not valid yet");
  } else if ((status & GNUTLS_CERT_REVOKED) != 0) {
    format_text(reason, sizeof reason, "its certificate is revoked");
  } else if (status != 0) {
    format_text(reason, sizeof reason, "its certificate is not one the site's authority signed");
  } else {
    format_text(reason, sizeof reason, "its certificate's name, %.200s, is not one it answers",
                name);
  }
  char said[600];
  format_text(said, sizeof said,
              "this view answers only clients with a certificate of the site's authority and a "
              "name it was given: %s",
              reason);
  // (The name is the client's certificate's: said as JSON says a text.)
  ViewText body;
  text_add(body, "{\"error\":");
  text_json(body, said, std::strlen(said));
  text_add(body, "}\n");
  // MHD_NO makes the library close the connection without an answer, so the client is refused even
  // when there is no memory to say why.
  refused = body.failed ? MHD_NO : send(connection, 403, "application/json", body.data, body.used);
  text_free(body);
  return false;
}

struct Parameters {
  ViewQuery query;
  std::int64_t now_ms;
  bool bad;
  char error[400];
};

// Called by the library for each parameter of the URL. MHD_NO ends the walk at the first bad one,
// so its message is not written over by a later one.
MHD_Result take_parameter(void* data, MHD_ValueKind, const char* key, const char* value) {
  auto& p = *static_cast<Parameters*>(data);
  if (!view_query_take(p.query, key, value, p.now_ms, p.error, sizeof p.error)) {
    p.bad = true;
    return MHD_NO;
  }
  return MHD_YES;
}

// What one open stream needs between calls of stream_read. The response owns it, and the library
// frees it through stream_free.
struct StreamCall {
  SiteView* view;
  ViewStream stream;
};

// Returns only with bytes to send or at the stream's end. The loop may sleep here because the
// connection has a thread of its own.
ssize_t stream_read(void* data, std::uint64_t, char* into, std::size_t max) {
  auto& call = *static_cast<StreamCall*>(data);
  ViewStream& stream = call.stream;
  for (;;) {
    if (stream.pending.used > stream.sent) {
      // Hands out what is pending in pieces: with 20000 bytes pending and room for 16384, the
      // first call gives 16384 and the next 3616. Only then is the text cleared and the view
      // polled again.
      std::size_t n = stream.pending.used - stream.sent;
      n = n < max ? n : max;
      std::memcpy(into, stream.pending.data + stream.sent, n);
      stream.sent += n;
      return static_cast<ssize_t>(n);
    }
    // Looked at only when nothing is pending, so what was already gathered still goes out before
    // the end.
    if (call.view->stopping.load()) {
      return MHD_CONTENT_READER_END_OF_STREAM;
    }
    text_clear(stream.pending);
    stream.sent = 0;
    // Held for the poll alone and not for the pause below, or one idle stream would keep every
    // other request waiting.
    pthread_mutex_lock(&call.view->lock);
    view_stream_poll(*call.view, stream, wall_ms());
    pthread_mutex_unlock(&call.view->lock);
    if (stream.pending.failed) {
      return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    if (stream.pending.used == 0) {
      const timespec pause = {0, 50000000L};  // 50 ms: a stop is seen within it
      nanosleep(&pause, nullptr);
    }
  }
}

// (Its memory from the C library's heap: the view needs no C++ runtime.)
void stream_free(void* data) {
  auto* call = static_cast<StreamCall*>(data);
  view_stream_free(call->stream);
  // The object was built by placement new in malloc's memory, so its destructor is called by hand
  // and free, not delete, takes the memory back.
  call->~StreamCall();
  std::free(call);
}

MHD_Result answer_stream(ViewServer& server, MHD_Connection* connection) {
  void* memory = std::malloc(sizeof(StreamCall));
  if (memory == nullptr) {
    return MHD_NO;
  }
  auto* call = ::new (memory) StreamCall{server.view, {}};
  const char* last = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Last-Event-ID");
  view_stream_begin(call->stream, last, wall_ms());
  MHD_Response* response =
      MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16384, stream_read, call, stream_free);
  // Without a response the library will not call stream_free, so it is done here. Once there is
  // one, this must not be repeated: even if queueing fails, MHD_destroy_response leads to
  // stream_free.
  if (response == nullptr) {
    stream_free(call);
    return MHD_NO;
  }
  MHD_add_response_header(response, "Content-Type", "text/event-stream; charset=utf-8");
  MHD_add_response_header(response, "Cache-Control", "no-store");
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
  MHD_destroy_response(response);
  return result;
}

constexpr char not_found[] =
    "{\"error\":\"no such page here: the view has /, /api/readers, /api/cards, /api/events, "
    "/api/stream and /metrics\"}\n";

MHD_Result answer(void* data, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char*, std::size_t*, void** call) {
  auto& server = *static_cast<ViewServer*>(data);
  // A client refused and a write are answered at the request's head,
  // before any body it sends; the rest at the second call.
  MHD_Result refused = MHD_NO;
  // Comes before the method and the path, so a client without a fitting certificate learns nothing
  // of either. It runs at each call for the request, not only at the first.
  if (server.tls && !client_trusted(server, connection, refused)) {
    return refused;
  }
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    constexpr char only[] = "{\"error\":\"the view is read-only: GET and HEAD only\"}\n";
    return send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "application/json", only, sizeof only - 1);
  }
  // The library starts each request with a null here and keeps what is put in; any other value
  // would do as the mark of a first call. Returning MHD_YES with no response queued asks to be
  // called again.
  if (*call == nullptr) {
    *call = connection;
    return MHD_YES;
  }
  if (std::strcmp(url, "/view.css") == 0) {
    return send(connection, 200, "text/css; charset=utf-8", view_css, std::strlen(view_css));
  }
  if (std::strcmp(url, "/view.js") == 0) {
    return send(connection, 200, "text/javascript; charset=utf-8", view_js, std::strlen(view_js));
  }
  const bool page = std::strcmp(url, "/") == 0;
  const bool readers = std::strcmp(url, "/api/readers") == 0;
  const bool cards = std::strcmp(url, "/api/cards") == 0;
  const bool events = std::strcmp(url, "/api/events") == 0;
  const bool stream = std::strcmp(url, "/api/stream") == 0;
  const bool metrics = std::strcmp(url, "/metrics") == 0;
  if (!page && !readers && !cards && !events && !stream && !metrics) {
    return send(connection, 404, "application/json", not_found, sizeof not_found - 1);
  }
  Parameters p;
  // The query has defaults of its own, but these three members have none and would start with
  // stray values. The one now_ms serves the parameters and the reply alike, so -30m and "today"
  // are counted from the same moment.
  p.now_ms = wall_ms();
  p.bad = false;
  p.error[0] = '\0';
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, take_parameter, &p);
  if (!p.bad && !view_query_check(p.query, p.error, sizeof p.error)) {
    p.bad = true;
  }
  if (stream) {
    return answer_stream(server, connection);
  }
  ViewReply reply;
  SiteView& view = *server.view;
  // Held while the reply is built from the store, and let go before sending.
  pthread_mutex_lock(&view.lock);
  if (page) {
    // The page gets the error to show above its form; the other answers become an error as a
    // whole.
    view_page(view, p.query, p.bad ? p.error : nullptr, p.now_ms, reply);
  } else if (p.bad) {
    view_error(reply, 400, p.error);
  } else if (readers) {
    view_api_readers(view, p.now_ms, reply);
  } else if (cards) {
    view_api_cards(view, p.query, reply);
  } else if (events) {
    view_api_events(view, p.query, reply);
  } else {
    view_metrics(view, p.now_ms, reply);
  }
  pthread_mutex_unlock(&view.lock);
  const MHD_Result result = send_reply(connection, reply);
  text_free(reply.body);
  return result;
}

// FILE's bytes, for the library: nullptr with why in the server's error.
char* read_file(ViewServer& server, const char* file, const char* what) {
  std::size_t size = 0;
  char why[200];
  char* bytes = view_file_read(file, size, why, sizeof why);
  if (bytes == nullptr) {
    format_text(server.error, sizeof server.error, "cannot read %s %s: %s", what, file, why);
  }
  return bytes;
}

}  // namespace

// The server keeps pointers to VIEW and SETTINGS, so both have to outlive it. On false, the reason
// is in server.error, and view_server_stop still frees whatever files had been read.
bool view_server_start(ViewServer& server, SiteView& view, const ViewSettings& settings,
                       bool& needs_person) {
  server.view = &view;
  server.settings = &settings;
  server.tls = settings.tls_cert != nullptr;
  needs_person = true;
  if (server.tls) {
    // A file that cannot be read leaves null for itself and those after it, so the test of ca
    // covers all three, and the error stays that of the first.
    server.cert = read_file(server, settings.tls_cert, "the view's certificate");
    server.key =
        server.cert != nullptr ? read_file(server, settings.tls_key, "the view's key") : nullptr;
    server.ca = server.key != nullptr
                    ? read_file(server, settings.client_ca, "the site's authority")
                    : nullptr;
    if (server.ca == nullptr) {
      return false;
    }
  }
  // A thread for each connection is needed by the streams: stream_read sleeps, and on a shared
  // thread it would hold up everyone else.
  unsigned flags =
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG;
  if (settings.address.ss_family == AF_INET6) {
    flags |= MHD_USE_IPv6;
  }
  if (server.tls) {
    flags |= MHD_USE_TLS;
  }
  const auto* address = reinterpret_cast<const sockaddr*>(&settings.address);
  // The port lies at the same place in the IPv4 and IPv6 address structures, so one view of it
  // serves both; ntohs gives the host's byte order, which the library expects.
  const auto port = reinterpret_cast<const sockaddr_in&>(settings.address).sin_port;
  // The options: TLS's only when it is on (the library refuses them
  // otherwise).
  MHD_OptionItem options[] = {
      {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(library_said), &server},
      {MHD_OPTION_SOCK_ADDR, 0, const_cast<sockaddr*>(address)},
      {MHD_OPTION_CONNECTION_LIMIT, 64, nullptr},
      {MHD_OPTION_PER_IP_CONNECTION_LIMIT, 16, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, 60, nullptr},
      {server.tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, 0, server.cert},
      {MHD_OPTION_HTTPS_MEM_KEY, 0, server.key},
      {MHD_OPTION_HTTPS_MEM_TRUST, 0, server.ca},
      {MHD_OPTION_HTTPS_PRIORITIES, 0,
       const_cast<char*>("NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2")},
      {MHD_OPTION_END, 0, nullptr},
  };
  // The library reads the array up to the first MHD_OPTION_END. Without TLS the sixth item is that
  // end, so the key, authority and priorities behind it are not seen.
  server.daemon = MHD_start_daemon(flags, ntohs(port), nullptr, nullptr, answer, &server,
                                   MHD_OPTION_ARRAY, options, MHD_OPTION_END);
  if (server.daemon == nullptr) {
    if (server.error[0] == '\0') {
      format_text(server.error, sizeof server.error, "cannot listen at %s", settings.listen);
    } else {
      // Put together in a second buffer, since server.error is itself one of the texts that go in.
      char said[sizeof server.error];
      format_text(said, sizeof said, "cannot listen at %s: %s", settings.listen, server.error);
      std::memcpy(server.error, said, sizeof said);
    }
    // (Its own lines end in a line end: not in ours.)
    for (char* c = server.error; *c != '\0'; ++c) {
      if (*c == '\n') {
        *c = *(c + 1) == '\0' ? '\0' : ' ';
      }
    }
    return false;
  }
  // What the library said during a start that worked is not an error to end with.
  server.error[0] = '\0';
  return true;
}

void view_server_stop(ViewServer& server) {
  if (server.view != nullptr) {
    // Set before the daemon is stopped: MHD_stop_daemon waits for the connections' threads, and a
    // stream with nothing to send leaves its loop only on seeing this.
    server.view->stopping.store(true);
  }
  if (server.daemon != nullptr) {
    MHD_stop_daemon(server.daemon);
    server.daemon = nullptr;
  }
  // Freed after the daemon, which was given these same bytes. free takes a null, so this also
  // holds without TLS or after a failed start, and the nulls set below make a second call
  // harmless.
  std::free(server.cert);
  std::free(server.key);
  std::free(server.ca);
  server.cert = server.key = server.ca = nullptr;
}
