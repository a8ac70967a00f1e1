#include "export/formats/format_table.h"
#include "format_driver.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// Only mbox threads by the Message-IDs that reference numbers name; a table of them costs memory
// as large as the packet's messages, so no other format may ask the reader for it.
TEST(FormatTable, OnlyTheFormatThatResolvesReferencesHasTheirMessageIdsGathered) {
    format_driver::plain_cleanup cleanup;
    std::vector<exporter::input> inputs;
    for (const exporter::format_entry& entry : exporter::format_table()) {
        exporter::format_settings settings{"unused", inputs, cleanup, 1};
        exporter::reader_options given;
        given.message_ids = entry.name != "mbox";
        EXPECT_EQ(entry.make(settings)->reading(given).message_ids, entry.name == "mbox")
            << entry.name;
    }
}
