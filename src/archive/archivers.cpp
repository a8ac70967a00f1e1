// The one table of archivers: for each kind of packet, the DOS archiver that unpacked it (in the
// comment) and the Debian programs that do its job, each with the options that make it unpack
// every member into the current directory without ever asking.
#include "archive.h"

namespace {

const extractor_entry EXTRACTORS[] = {
    // arc x ..\P.QWK. Debian's arc loops forever on an overwrite question once its input is at
    // its end, so it is told to overwrite; it reads ARCTEMP before TMPDIR.
    {ARCHIVE_ARC,
     NO_OPTION,
     {{.name = "arc", .package = "arc", .options = {"xo"}, .temp_variable = "ARCTEMP"},
      {.name = "nomarch", .package = "nomarch", .options = {"-U"}}}},
    // zoo x ..\P.QWK. Debian has no zoo program.
    {ARCHIVE_ZOO, NO_OPTION, {{.name = "unar", .package = "unar", .options = {"-q", "-D", "-f"}}}},
    // arj x ..\P.QWK. arj takes a name without an extension as NAME.ARJ, and "NAME." as it
    // stands.
    {ARCHIVE_ARJ,
     NO_OPTION,
     {{.name = "arj", .package = "arj", .options = {"x", "-y"}, .packet_suffix = "."}}},
    // lharc x ..\P.QWK and lha x ..\P.QWK. Debian's lha name can belong to a slow tool that
    // reports success on damaged input.
    {ARCHIVE_LHARC, NO_OPTION, {{.name = "lhasa", .package = "lhasa", .options = {"xf"}}}},
    {ARCHIVE_LHA, NO_OPTION, {{.name = "lhasa", .package = "lhasa", .options = {"xf"}}}},
    // unzip ..\P.QWK: the archive's folders kept.
    {ARCHIVE_ZIP, 'U', {{.name = "unzip", .package = "unzip", .options = {"-o", "-qq"}}}},
    // pkunzip ..\P.QWK: every member into the one directory, its folders flattened.
    {ARCHIVE_ZIP,
     NO_OPTION,
     {{.name = "unzip", .package = "unzip", .options = {"-o", "-qq", "-j"}}}},
};

} // namespace

// The first entry that matches kind and option wins.
const extractor_entry* find_extractor(archive_kind kind, char option) {
    for (const extractor_entry& entry : EXTRACTORS) {
        if (entry.kind == kind && (entry.option == NO_OPTION || entry.option == option)) {
            return &entry;
        }
    }
    return nullptr;
}
