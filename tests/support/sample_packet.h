// The bundled sample packet: several conferences, a few dozen messages, mail to the user
// (private and public), a message of several blocks, CP437 bytes, a conference without mail.
#pragma once

#include "packet_builder.h"

test_packet sample_packet();
