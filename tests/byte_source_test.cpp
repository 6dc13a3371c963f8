// The byte source under each reader that reads bytes (text frame lines, a
// capture): the same source delivered a byte at a time, in chunk-sized
// pieces, in odd pieces or at once, ended or cut by a read error, gives each
// reader the same frames and the same end.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdint>

#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/byte_source.h"
#include "driver/capture_source.h"
#include "driver/frame_parser.h"
#include "driver/text_source.h"
#include "tests/wiegand_events.h"

namespace {

constexpr std::uint64_t us = 1000;
constexpr std::uint64_t ms = 1000 * us;
const Timing reader = {50 * us, 2 * ms, 40 * ms};

// A stream socket, so that a cut shows as the system's own read error: the
// peer closes with bytes of ours unread, and once its bytes are read our
// read fails with ECONNRESET instead of ending.
class Feed {
 public:
  // Delivers source in pieces of piece bytes (0: at once), each only after
  // the reader has taken the one before, so that each read gets one piece.
  Feed(const std::string& source, std::size_t piece, bool cut) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    if (cut) {
      EXPECT_EQ(write(fds_[0], "x", 1), 1);  // never read by the writer's end
    }
    writer_ = std::thread([this, source, piece] {
      const std::size_t step = piece == 0 ? source.size() : piece;
      for (std::size_t at = 0; at < source.size(); at += step) {
        const std::size_t n = std::min(step, source.size() - at);
        if (write(fds_[1], source.data() + at, n) != static_cast<ssize_t>(n)) {
          break;
        }
        int unread = 1;
        while (ioctl(fds_[1], SIOCOUTQ, &unread) == 0 && unread > 0) {
          usleep(20);
        }
      }
      close(fds_[1]);
    });
  }
  ~Feed() {
    writer_.join();
    close(fds_[0]);
  }
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  sys::File file() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
  std::thread writer_;
};

struct Read {
  std::vector<std::string> frames;  // as hex
  std::string end;
};

std::string hex(const unsigned char frame[3]) {
  char text[7];
  std::snprintf(text, sizeof text, "%02X%02X%02X", frame[0], frame[1], frame[2]);
  return text;
}

enum class Reader : std::uint8_t { text, capture };

Read read_all(Reader kind, sys::File file) {
  // Large: the chunk and the reader's state, as the library holds them.
  static ByteSource bytes;
  static TextSource text;
  static CaptureSource capture;
  bytes_start(bytes, file);
  Reason why = {};
  Read read;
  SourceEvent event = {};
  if (kind == Reader::text) {
    FrameParser parser = {};
    parser_reset(parser);
    text_source_open(text, bytes, parser);
    for (text_source_next(text, event, why); event.kind != SourceEventKind::ended;
         text_source_next(text, event, why)) {
      if (event.kind == SourceEventKind::frame) {
        read.frames.push_back(hex(event.frame.frame));
      }
    }
  } else {
    Settings settings = {};
    EXPECT_TRUE(parse_lines(nullptr, &settings.lines, &settings.lines_refused));
    EXPECT_TRUE(parse_active(nullptr, &settings.lines, &settings.lines_refused));
    EXPECT_TRUE(parse_gap(nullptr, &settings.lines, &settings.lines_refused));
    EXPECT_TRUE(parse_pulse(nullptr, &settings.lines, &settings.lines_refused));
    EXPECT_TRUE(parse_interval(nullptr, &settings.lines, &settings.lines_refused));
    EXPECT_TRUE(parse_jitter(nullptr, &settings.lines, &settings.lines_refused));
    Reason opened = {};
    if (!capture_source_open(capture, bytes, 1, settings, opened, why)) {
      return {{}, std::string("open: ") + why.text};
    }
    for (capture_source_next(capture, event, why); event.kind != SourceEventKind::ended;
         capture_source_next(capture, event, why)) {
      if (event.kind == SourceEventKind::frame) {
        read.frames.push_back(hex(event.frame.frame));
      }
    }
  }
  read.end = why.text;
  return read;
}

// The source of each reader, the frames it holds, and a cut in the middle
// of frame cut_frame's line (text) or bits (capture), past the first chunk.
struct Material {
  std::string source;
  std::vector<std::string> frames;
  std::size_t cut;
  std::size_t cut_frame;
  const char* end;
};

Material material(Reader kind) {
  Material m;
  std::vector<Bits> bits;
  std::vector<std::pair<unsigned, unsigned>> cards;
  const std::size_t count = kind == Reader::text ? 200 : 12;
  for (std::size_t i = 0; i < count; ++i) {
    const auto fc = static_cast<unsigned>(i * 37 % 256);
    const auto cn = static_cast<unsigned>(i * 7919 % 65536);
    bits.push_back(w26_bits_of(fc, cn));
    cards.emplace_back(fc, cn);
    char frame[7];
    std::snprintf(frame, sizeof frame, "%02X%04X", fc, cn);
    m.frames.emplace_back(frame);
  }
  m.cut_frame = count * 3 / 4;
  if (kind == Reader::text) {
    // Every line kind: frames, CR LF, blank and corrupted lines.
    for (std::size_t i = 0; i < count; ++i) {
      if (i == m.cut_frame) {
        m.cut = m.source.size() + 10;
      }
      char line[frame_line_bits];
      format_frame_line(cards[i].first, cards[i].second, line);
      m.source.append(line, sizeof line);
      m.source += i % 3 == 0 ? "\r\n" : "\n";
      m.source += i % 5 == 0 ? "\n  \n" : "";
      m.source += i % 7 == 0 ? "0101\n" : "";
    }
    m.end = "end of source";
  } else {
    const std::vector<LineEvent> events = frames_events(bits, 1 * ms, reader);
    m.source = vcd_of(events);
    const std::uint64_t at = events[m.cut_frame * 52 + 20].time / us;
    m.cut = m.source.find("\n#" + std::to_string(at) + "\n");
    m.end = "end of capture";
  }
  EXPECT_GT(m.cut, byte_chunk_size);
  EXPECT_LT(m.cut, m.source.size());
  return m;
}

struct Case {
  const char* name;
  Reader reader;
  std::size_t piece;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ByteSources : public ::testing::TestWithParam<Case> {};

TEST_P(ByteSources, GiveEveryReaderTheSameFramesAndEndHoweverTheBytesCome) {
  const Case& c = GetParam();
  const Material m = material(c.reader);
  {
    Feed feed(m.source, c.piece, false);
    const Read read = read_all(c.reader, feed.file());
    EXPECT_EQ(read.frames, m.frames);
    EXPECT_EQ(read.end, m.end);
  }
  {
    Feed feed(m.source.substr(0, m.cut), c.piece, true);
    const Read read = read_all(c.reader, feed.file());
    EXPECT_EQ(read.frames,
              std::vector<std::string>(
                  m.frames.begin(), m.frames.begin() + static_cast<std::ptrdiff_t>(m.cut_frame)));
    EXPECT_EQ(read.end, "read error 104 (Connection reset by peer)");
  }
}

INSTANTIATE_TEST_SUITE_P(Deliveries, ByteSources,
                         ::testing::Values(Case{"text_a_byte_at_a_time", Reader::text, 1},
                                           Case{"text_in_chunks", Reader::text, byte_chunk_size},
                                           Case{"text_in_odd_pieces", Reader::text, 27 * 3 + 5},
                                           Case{"text_at_once", Reader::text, 0},
                                           Case{"capture_a_byte_at_a_time", Reader::capture, 1},
                                           Case{"capture_in_chunks", Reader::capture,
                                                byte_chunk_size},
                                           Case{"capture_in_odd_pieces", Reader::capture, 97},
                                           Case{"capture_at_once", Reader::capture, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
