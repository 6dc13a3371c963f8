// The output stream driven by random pieces and random results from the
// system, checked against a byte-at-a-time model of its rules: no write over
// 128 bytes, every byte written once or dropped by the rule (the buffer and
// the rest of the piece at a failed write-out), the recorded code the last
// failure's, and the report and status at the end.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "monitor/card_line.h"
#include "monitor/output_stream.h"
#include "platform/platform.h"
#include "tests/piece_output.h"

namespace {

// What the system answered, in call order, so the model can be given the
// same answers.
struct Call {
  // cppcheck-suppress unusedStructMember ; the model compares it
  enum Kind : std::uint8_t { standard_output, device_type, write, close } kind;
  bool ok;
  platform::DeviceType type;
  std::uint32_t code;
  std::string bytes;
};

struct System {
  const std::uint8_t* data;  // decisions are taken from the input's end
  std::size_t size;
  std::vector<Call> calls;
  std::jmp_buf* on_end;
  std::uint32_t status;

  std::uint8_t decide() {
    if (size == 0) {
      return 0;
    }
    return data[--size];
  }
};

System fuzz_system;

[[noreturn]] void fail() { std::abort(); }

}  // namespace

namespace platform {

void start_process() {}

bool standard_output(Handle* handle) {
  const bool ok = fuzz_system.decide() % 8 != 0;
  fuzz_system.calls.push_back({Call::standard_output, ok, DeviceType::other, 0, {}});
  *handle = 1;
  return ok;
}

DeviceType device_type(Handle) {
  const std::uint8_t d = fuzz_system.decide() % 8;
  const DeviceType type = d == 0  ? DeviceType::unknown
                          : d < 4 ? DeviceType::character
                                  : DeviceType::other;
  fuzz_system.calls.push_back({Call::device_type, true, type, 0, {}});
  return type;
}

WriteResult write(Handle, const char* bytes, std::uint32_t size) {
  if (size == 0 || size > output_buffer_size + 31) {
    fail();  // nothing empty, nothing over a buffer (or the report)
  }
  const std::uint8_t d = fuzz_system.decide();
  const bool ok = d % 4 != 0;
  const std::uint32_t code = static_cast<std::uint32_t>(d) * 7 + 1;
  fuzz_system.calls.push_back({Call::write, ok, DeviceType::other, code, std::string(bytes, size)});
  return {ok, ok ? 0 : code};
}

void close(Handle) { fuzz_system.calls.push_back({Call::close, true, DeviceType::other, 0, {}}); }

void end_process(std::uint32_t status) {
  fuzz_system.status = status;
  std::longjmp(*fuzz_system.on_end, 1);
}

}  // namespace platform

namespace {

// The rules, one byte at a time, answered from the recorded calls.
struct Model {
  const std::vector<Call>* calls;
  std::size_t next = 0;
  bool open = false;
  bool character = false;
  bool failed = false;
  std::uint32_t code = 0;
  std::string buffer;

  const Call& expect(Call::Kind kind) {
    if (next >= calls->size() || (*calls)[next].kind != kind) {
      fail();
    }
    return (*calls)[next++];
  }
  void record(std::uint32_t c) {
    failed = true;
    code = c;
  }
  bool write_out() {
    if (buffer.empty()) {
      return true;
    }
    const Call& w = expect(Call::write);
    if (w.bytes != buffer || w.bytes.size() > output_buffer_size) {
      fail();
    }
    buffer.clear();
    if (!w.ok) {
      record(w.code);
    }
    return w.ok;
  }
  bool ensure_open() {
    if (open) {
      return true;
    }
    if (!expect(Call::standard_output).ok) {
      record(105);
      return false;
    }
    const platform::DeviceType type = expect(Call::device_type).type;
    if (type == platform::DeviceType::unknown) {
      expect(Call::close);
      record(105);
      return false;
    }
    open = true;
    character = type == platform::DeviceType::character;
    return true;
  }
  void piece(const std::string& bytes) {
    if (!ensure_open()) {
      return;
    }
    for (const char b : bytes) {
      buffer += b;
      if (buffer.size() == output_buffer_size && !write_out()) {
        return;  // the rest of the piece goes with the buffer
      }
    }
  }
  void number(std::uint32_t value, std::uint32_t width) {
    const std::string digits = std::to_string(value);
    if (width > digits.size()) {
      piece(std::string(width - digits.size(), ' '));
    }
    piece(digits);
  }
  void line_end() {
    piece("\r\n");
    if (open && character) {
      write_out();
    }
  }
  // output_finish: the final write-out, then the check.
  bool finish(std::uint32_t location, std::uint32_t* status) {
    if (open) {
      write_out();
    }
    if (!failed) {
      return false;
    }
    *status = code & 0xFF;
    if (open) {
      write_out();
    }
    if (expect(Call::standard_output).ok) {
      char report[40];
      std::snprintf(report, sizeof report, "Runtime error %3u at %08X\r\n", *status, location);
      if (expect(Call::write).bytes != report) {
        fail();
      }
    }
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Operations from the front of the input, the system's answers from its end.
  fuzz_system = System{data, size, {}, nullptr, 0};
  std::size_t at = 0;
  auto take = [&]() -> std::uint8_t {
    if (at >= fuzz_system.size) {
      return 0;
    }
    return data[at++];
  };
  struct Op {
    std::uint8_t kind;
    std::uint32_t a;
    std::uint32_t b;
    std::string text;
  };
  std::vector<Op> ops;
  while (at < fuzz_system.size && ops.size() < 200) {
    Op op = {static_cast<std::uint8_t>(take() % 6), 0, 0, {}};
    switch (op.kind) {
      case 0: {  // a text
        const std::uint32_t n = take() % 200;
        for (std::uint32_t i = 0; i < n; ++i) {
          op.text += static_cast<char>('a' + i % 26);
        }
        break;
      }
      case 1:  // fill spaces
        op.a = take() % 200;
        break;
      case 2:  // a number field
        op.a = static_cast<std::uint32_t>(take()) << 24 | static_cast<std::uint32_t>(take()) << 8 |
               take();
        op.b = take() % 20;
        break;
      case 3:  // a one-byte text
        op.a = take();
        break;
      case 5:  // a card line
        op.a = take();
        op.b = static_cast<std::uint32_t>(take()) << 8 | take();
        break;
      default:  // a line end
        break;
    }
    ops.push_back(op);
  }

  OutputStream out = {};
  // Static: fuzz_system keeps its address after this run returns.
  static std::jmp_buf jump;
  fuzz_system.on_end = &jump;
  bool ended = false;
  if (setjmp(jump) == 0) {
    for (const Op& op : ops) {
      switch (op.kind) {
        case 0:
          output_text(out, op.text.data(), static_cast<std::uint32_t>(op.text.size()));
          break;
        case 1:
          output_spaces(out, op.a);
          break;
        case 2:
          output_number(out, op.a, op.b);
          break;
        case 3: {  // a one-byte text
          const char c = static_cast<char>(op.a);
          output_text(out, &c, 1);
          break;
        }
        case 5: {
          const W26Frame frame = {{static_cast<unsigned char>(op.a),
                                   static_cast<unsigned char>(op.b >> 8),
                                   static_cast<unsigned char>(op.b), 0, 0}};
          print_card_line(out, frame);
          break;
        }
        default:
          output_line_end(out);
          break;
      }
    }
    output_finish(out, 0x4);
  } else {
    ended = true;
  }

  Model model;
  model.calls = &fuzz_system.calls;
  for (const Op& op : ops) {
    switch (op.kind) {
      case 0:
        model.piece(op.text);
        break;
      case 1:
        model.piece(std::string(op.a, ' '));
        break;
      case 2:
        model.number(op.a, op.b);
        break;
      case 3:
        model.piece(std::string(1, static_cast<char>(op.a)));
        break;
      case 5:
        model.number(op.a, 3);
        model.piece(",");
        model.number(op.b, 5);
        model.line_end();
        break;
      default:
        model.line_end();
        break;
    }
  }
  std::uint32_t status = 0;
  const bool model_ended = model.finish(0x4, &status);
  if (ended != model_ended || (ended && status != fuzz_system.status) ||
      model.next != fuzz_system.calls.size()) {
    fail();
  }
  if (!ended && (model.failed || out.failed)) {
    fail();
  }
  return 0;
}
