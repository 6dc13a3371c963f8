/*
 * Builds the topic of a reader's messages and takes one apart again, both from the same prefix and
 * suffix(), so that the two agree. The filters are spelled out whole, so a change to either part
 * has to be made in topic_filter as well.
 */
#include "wire/topic.h"

#include <cstring>

#include "wire/reader_name.h"

namespace {

constexpr char prefix[] = "cardmon/";
constexpr std::size_t prefix_length = sizeof prefix - 1;

const char* suffix(TopicKind kind) { return kind == TopicKind::card ? "/card" : "/status"; }

}  // namespace

void topic_text(const char* reader, TopicKind kind, char (&topic)[topic_size]) {
  const std::size_t name = std::strlen(reader);  // at most reader_name_max: the whole fits
  const char* tail = suffix(kind);
  std::memcpy(topic, prefix, prefix_length);
  std::memcpy(topic + prefix_length, reader, name);
  // One more than the tail's length, to copy its terminator too.
  std::memcpy(topic + prefix_length + name, tail, std::strlen(tail) + 1);
}

const char* topic_filter(TopicKind kind) {
  return kind == TopicKind::card ? "cardmon/+/card" : "cardmon/+/status";
}

bool topic_read(const char* topic, char (&reader)[reader_name_max + 1], TopicKind& kind) {
  const std::size_t length = std::strlen(topic);
  if (length <= prefix_length || std::memcmp(topic, prefix, prefix_length) != 0) {
    return false;
  }
  static const TopicKind kinds[] = {TopicKind::card, TopicKind::status};
  for (const TopicKind k : kinds) {
    const char* tail = suffix(k);
    const std::size_t tail_length = std::strlen(tail);
    // Refuses an empty name: cardmon//card is 13 long, which is just 8 + 5.
    if (length <= prefix_length + tail_length ||
        std::strcmp(topic + length - tail_length, tail) != 0) {
      continue;
    }
    const std::size_t name = length - prefix_length - tail_length;
    if (name > reader_name_max) {
      return false;
    }
    std::memcpy(reader, topic + prefix_length, name);
    reader[name] = '\0';
    kind = k;
    // Refuses a slash too, so cardmon/a/b/card is no reader's topic; READER and KIND are already
    // written by then.
    return reader_name_valid(reader);
  }
  return false;
}
