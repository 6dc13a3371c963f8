/*
 * Turns cardmon-view's command line into a ViewSettings: first each option on its own, then the
 * rules that join them. read_view_settings settles help and version, takes the store, hands each
 * name and value to take_option, has view_address read the listen address, and ends in check_tls,
 * which relies on the loopback flag view_address has set. The strings stay pointers into argv, so
 * argv must outlive the settings. A refused command line leaves the settings partly filled, with
 * the reason in the error buffer.
 */
#include "view/view_settings.h"

#include <arpa/inet.h>

#include <cstring>

#include "daemon/format_text.h"
#include "daemon/program.h"
#include "settings/setting_number.h"

bool view_address(const char* text, sockaddr_storage& address, bool& loopback) {
  address = sockaddr_storage{};
  // The last colon parts host from port, so an IPv6 address keeps its own: "[::1]:8088" gives
  // "[::1]" and 8088.
  const char* colon = std::strrchr(text, ':');
  if (colon == nullptr) {
    return false;
  }
  std::uint64_t port = 0;
  // Port 0 is refused although it is a number, since binding to it means whatever port is free.
  if (!setting_number(colon + 1, std::strlen(colon + 1), false, 65535, &port) || port == 0) {
    return false;
  }
  char host[64];
  const auto host_length = static_cast<std::size_t>(colon - text);
  // A host has 63 characters at most, which leaves room for the terminator.
  if (host_length == 0 || host_length >= sizeof host) {
    return false;
  }
  std::memcpy(host, text, host_length);
  host[host_length] = '\0';
  // The name is not looked up: it becomes the IPv4 loopback and takes the IPv4 path below, so ::1
  // is not meant by it.
  if (std::strcmp(host, "localhost") == 0) {
    format_text(host, sizeof host, "127.0.0.1");
  }
  if (host[0] == '[') {
    // A lone "[" is refused here too, being its own last character.
    if (host[host_length - 1] != ']') {
      return false;
    }
    // The terminator replaces the closing bracket and host + 1 skips the opening one, as inet_pton
    // takes no brackets.
    host[host_length - 1] = '\0';
    auto& six = reinterpret_cast<sockaddr_in6&>(address);
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET6, host + 1, &six.sin6_addr) != 1) {
      return false;
    }
    loopback = IN6_IS_ADDR_LOOPBACK(&six.sin6_addr);
    return true;
  }
  auto& four = reinterpret_cast<sockaddr_in&>(address);
  four.sin_family = AF_INET;
  four.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, host, &four.sin_addr) != 1) {
    return false;
  }
  loopback = (ntohl(four.sin_addr.s_addr) >> 24) == 127;
  return true;
}

namespace {

// Option NAME with VALUE into SETTINGS: false with why.
bool take_option(const char* name, const char* value, ViewSettings& settings, char* error,
                 std::size_t error_size) {
  // A single-valued option given twice keeps its last value, while --client-name and --certificate
  // add to their lists.
  if (std::strcmp(name, "--listen") == 0) {
    settings.listen = value;
  } else if (std::strcmp(name, "--tls-cert") == 0) {
    settings.tls_cert = value;
  } else if (std::strcmp(name, "--tls-key") == 0) {
    settings.tls_key = value;
  } else if (std::strcmp(name, "--client-ca") == 0) {
    settings.client_ca = value;
  } else if (std::strcmp(name, "--client-name") == 0) {
    if (settings.client_name_count == view_client_names_max || value[0] == '\0') {
      format_text(error, error_size, "--client-name wants a name, %d at most",
                  view_client_names_max);
      return false;
    }
    settings.client_names[settings.client_name_count++] = value;
  } else if (std::strcmp(name, "--certificate") == 0) {
    // The array has one slot more than this limit, kept for the view's own certificate, which
    // check_tls adds last.
    if (settings.certificate_count == view_certificates_max) {
      format_text(error, error_size, "more than %d certificates to watch", view_certificates_max);
      return false;
    }
    settings.certificates[settings.certificate_count++] = value;
  } else {
    format_text(error, error_size, "%.100s is no option of cardmon-view (cardmon-view --help)",
                name);
    return false;
  }
  return true;
}

// Whether SETTINGS' TLS is whole, and there where the address needs it:
// false with why.
bool check_tls(ViewSettings& settings, char* error, std::size_t error_size) {
  const bool some_tls =
      settings.tls_cert != nullptr || settings.tls_key != nullptr || settings.client_ca != nullptr;
  const bool tls =
      settings.tls_cert != nullptr && settings.tls_key != nullptr && settings.client_ca != nullptr;
  if (some_tls && !tls) {
    format_text(error, error_size,
                "TLS wants all three: --tls-cert FILE, --tls-key FILE and --client-ca FILE (the "
                "site's authority, whose client certificates alone are answered)");
    return false;
  }
  // TLS and client names come together or not at all: TLS with no name gets the first message, a
  // name without TLS the second.
  if (tls != (settings.client_name_count > 0)) {
    format_text(error, error_size,
                tls ? "TLS wants --client-name NAME, the name of each client it answers: the "
                      "site's authority signs the boards' certificates too, and a board's key "
                      "must not read the site's cards"
                    : "--client-name is a TLS client's: give --tls-cert, --tls-key and "
                      "--client-ca too");
    return false;
  }
  if (!settings.loopback && !tls) {
    format_text(error, error_size,
                "%.100s is not this machine's loopback, and card numbers are personal data: "
                "beyond this machine the view answers only over TLS, to clients with a "
                "certificate of the site's authority (--tls-cert FILE --tls-key FILE "
                "--client-ca FILE)",
                settings.listen);
    return false;
  }
  if (tls) {
    settings.certificates[settings.certificate_count++] = settings.tls_cert;
  }
  return true;
}

}  // namespace

bool read_view_settings(int argc, char** argv, ViewSettings& settings, char* error,
                        std::size_t error_size) {
  const FirstWord first = first_word(argc, argv);
  settings.help = first == FirstWord::help;
  settings.version = first == FirstWord::version;
  if (settings.help || settings.version) {
    // The store and the address are still unset here, so a caller must look at help and version
    // before using either.
    return true;
  }
  if (first != FirstWord::operand) {
    format_text(error, error_size,
                "the store comes first: the logbook's file, or its PostgreSQL database "
                "(cardmon-view --help)");
    return false;
  }
  settings.store = argv[1];
  // Options go strictly in pairs, and a value is not checked for looking like an option:
  // "--tls-cert --tls-key x" takes "--tls-key" as the certificate's file, then refuses x for want
  // of a value.
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc) {
      format_text(error, error_size, "%.100s wants a value (cardmon-view --help)", argv[i]);
      return false;
    }
    if (!take_option(argv[i], argv[i + 1], settings, error, error_size)) {
      return false;
    }
  }
  // The default address is read here too, so the settings' address is filled even without
  // --listen.
  if (!view_address(settings.listen, settings.address, settings.loopback)) {
    format_text(error, error_size,
                "--listen %.100s is not an address to listen at: 127.0.0.1:8088, "
                "[::1]:8088, localhost:8088, 0.0.0.0:8443 or one of this machine's",
                settings.listen);
    return false;
  }
  return check_tls(settings, error, error_size);
}
