/*
 * Holds one shared table of awkward file names, some paired with a decoy that a misreading would
 * hit: "p[ab].qwk" taken as a pattern matches "pa.qwk". The longest name is 254 bytes, just under
 * the usual limit of 255.
 */
#include "hostile_names.h"

const std::vector<hostile_name>& hostile_names() {
    static const std::vector<hostile_name> names = {
        {"two words.qwk", ""},
        {"tab\there.qwk", ""},
        {"q\"uo'te.qwk", ""},
        {"semi;colon.qwk", ""},
        {"pi|pe.qwk", ""},
        {"amp&.qwk", ""},
        {"$(touch pwned).qwk", ""},
        {"`touch pwned`.qwk", ""},
        {">redirect.qwk", ""},
        {">nul", ""},
        {"a*.qwk", "ab.qwk"},
        {"p?.qwk", "px.qwk"},
        {"p[ab].qwk", "pa.qwk"},
        {"pkt[1].qwk", "pkt1.qwk"},
        {"back\\slash.qwk", "back/slash.qwk"},
        {"PACKET.", "PACKET"},
        {"PACKET", "PACKET.ARJ"},
        {"-rf.qwk", ""},
        {"\xE9t\xE9.qwk", ""},
        {std::string(250, 'n') + ".qwk", ""},
    };
    return names;
}
