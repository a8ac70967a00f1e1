#include "archive/archive.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct formed {
    std::string line;
    std::string name; // the bytes marked as the packet name
};

formed form(archive_kind kind, char option, const std::string& name) {
    char line[8192];
    size_t begin = 0;
    size_t length = 0;
    if (!form_extract_command(kind, option, name.c_str(), line, sizeof line, &begin, &length)) {
        return {"<none>", ""};
    }
    return {line, std::string(line + begin, length)};
}

TEST(FormExtractCommand, FormsTheLineOfEachKindAndOption) {
    struct {
        archive_kind kind;
        char option;
        const char* line;
    } cases[] = {
        {ARCHIVE_ARC, NO_OPTION, "arc x ..\\PACKET.QWK >nul"},
        {ARCHIVE_ZOO, 'U', "zoo x ..\\PACKET.QWK >nul"},
        {ARCHIVE_ARJ, 'U', "arj x ..\\PACKET.QWK >nul"},
        {ARCHIVE_LHARC, 'P', "lharc x ..\\PACKET.QWK >nul"},
        {ARCHIVE_LHA, NO_OPTION, "lha x ..\\PACKET.QWK >nul"},
        {ARCHIVE_ZIP, NO_OPTION, "pkunzip ..\\PACKET.QWK >nul"},
        {ARCHIVE_ZIP, 'P', "pkunzip ..\\PACKET.QWK >nul"},
        {ARCHIVE_ZIP, 'U', "unzip ..\\PACKET.QWK >nul"},
        {ARCHIVE_ZIP, 'X', "pkunzip ..\\PACKET.QWK >nul"},
        {ARCHIVE_UNKNOWN, NO_OPTION, "<none>"},
        {ARCHIVE_NOT_FOUND, NO_OPTION, "<none>"},
    };
    for (const auto& c : cases) {
        formed f = form(c.kind, c.option, "PACKET.QWK");
        EXPECT_EQ(f.line, c.line) << c.kind << " " << c.option;
    }
}

TEST(FormExtractCommand, MarksThePacketNameWhateverItHolds) {
    formed relative = form(ARCHIVE_LHARC, NO_OPTION, "MAIL\\PACKET.QWK");
    EXPECT_EQ(relative.line, "lharc x ..\\MAIL\\PACKET.QWK >nul");
    EXPECT_EQ(relative.name, "MAIL\\PACKET.QWK");

    std::string hostile = "a b;c|d$(e)`f`>g -h \xE9.qwk";
    formed marked = form(ARCHIVE_ZIP, NO_OPTION, hostile);
    EXPECT_EQ(marked.line, "pkunzip ..\\" + hostile + " >nul");
    EXPECT_EQ(marked.name, hostile);

    // Longer than any DOS command line, as long as any path the system opens.
    std::string long_name(4000, 'n');
    EXPECT_EQ(form(ARCHIVE_ZIP, NO_OPTION, long_name).name, long_name);
}

TEST(FormExtractCommand, NamesAnAbsolutePacketAsItStands) {
    formed absolute = form(ARCHIVE_ZIP, 'U', "/home/user/mail/PACKET.QWK");
    EXPECT_EQ(absolute.line, "unzip /home/user/mail/PACKET.QWK >nul");
    EXPECT_EQ(absolute.name, "/home/user/mail/PACKET.QWK");
}

} // namespace
