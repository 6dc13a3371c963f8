// Starts a program with no standard handles at all (STARTF_USESTDHANDLES
// with null handles) and checks its exit status: the one way to give a
// Windows process no standard output.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: no_stdout_launcher PROGRAM EXPECTED_STATUS\n");
    return 2;
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = nullptr;
  startup.hStdError = nullptr;
  PROCESS_INFORMATION process = {};
  std::string command = std::string("\"") + argv[1] + "\"";
  if (0 == CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
    std::fprintf(stderr, "CreateProcess failed: %lu\n", GetLastError());
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  const unsigned long expected = std::strtoul(argv[2], nullptr, 10);
  if (status != expected) {
    std::fprintf(stderr, "exit status %lu, expected %lu\n", status, expected);
    return 1;
  }
  return 0;
}
