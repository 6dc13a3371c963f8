// cardmon-view's command line: the store, the address it answers at, and
// for an address beyond this machine the TLS it must have (its certificate
// and key, the site's authority whose client certificates alone it
// answers, and the names of those clients); the certificates whose expiry
// /metrics gives.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

constexpr int view_certificates_max = 16;
constexpr int view_client_names_max = 16;

struct ViewSettings {
  const char* store = nullptr;
  const char* listen = "127.0.0.1:8088";
  const char* tls_cert = nullptr;
  const char* tls_key = nullptr;
  const char* client_ca = nullptr;
  // --client-name NAME: the names (their certificates' common name) of the
  // clients answered over TLS; the site's authority signs the boards' too.
  const char* client_names[view_client_names_max] = {};
  int client_name_count = 0;
  // --certificate FILE, and the view's own certificate: their expiry.
  const char* certificates[view_certificates_max + 1] = {};
  int certificate_count = 0;
  // The address, read from LISTEN.
  sockaddr_storage address = {};
  bool loopback = false;
  bool help = false;
  bool version = false;
};

// TEXT as an address to listen at: IPv4:PORT, [IPv6]:PORT or
// localhost:PORT (no other name: a name may be several addresses).
// False when it is none; LOOPBACK set when it is this machine's alone.
bool view_address(const char* text, sockaddr_storage& address, bool& loopback);

// False, with why in ERROR, for a command line that is not one, or one
// that would show the site's cards beyond this machine without TLS and
// the site's authority.
bool read_view_settings(int argc, char** argv, ViewSettings& settings, char* error,
                        std::size_t error_size);
