// What a reader whose consumer is cardmon-publish needs besides: its name
// on the site's broker, the publisher's settings, its password file as the
// unit's drop-in loads it, and no other unit publishing as the same reader
// (their seqs would collide at the site).
#pragma once

#include "check/report.h"
#include "check/setup.h"

// True when this unit's consumer is the publisher (or a reader is named).
bool publishes();

// The publisher's settings, its password file and the other units.
void check_publishing(Report& report, const Setup& setup);
