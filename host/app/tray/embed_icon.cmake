# Writes INPUT's bytes into OUTPUT as the body of default_tray_icon_png().
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}\n#include <string_view>\nnamespace kestrova::app::tray {\nnamespace {\nconstexpr char kIcon[] = {${bytes}};\n}\nstd::string_view default_tray_icon_png() { return std::string_view(kIcon, sizeof kIcon); }\n}  // namespace kestrova::app::tray\n")
