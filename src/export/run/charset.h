// Whether a --charset name can be used: the reader, which decodes with it, answers.
#pragma once

#include "../reader/reader.h"
