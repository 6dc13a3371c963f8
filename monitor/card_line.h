#pragma once

#include "monitor/output_stream.h"
#include "reader/WexoReader.h"

// "FFF,CCCCC" and the line end: 11 bytes for every frame, so that readers of
// the output can rely on fixed columns.
void print_card_line(OutputStream& out, const W26Frame& frame);
