// The topics a reader's messages travel on: cardmon/NAME/card and
// cardmon/NAME/status, built and read here only.
#pragma once

#include <cstddef>

#include "wire/limits.h"

enum class TopicKind { card, status };

// cardmon/NAME/card or cardmon/NAME/status, NAME a valid reader name.
void topic_text(const char* reader, TopicKind kind, char (&topic)[topic_size]);
// The subscription of every reader's topics of KIND: cardmon/+/card, ...
const char* topic_filter(TopicKind kind);
// Whether TOPIC is a reader's card or status topic, READER then its name (a
// valid one) and KIND which.
bool topic_read(const char* topic, char (&reader)[reader_name_max + 1], TopicKind& kind);
