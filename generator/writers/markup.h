#pragma once
// Escaping for the markup outputs (HTML, XML, SpreadsheetML, OpenDocument).

#include <string>
#include <string_view>

namespace gen {

// Text safe inside XML 1.0 element content and attribute values: invalid
// UTF-8 replaced, characters XML forbids (most C0 controls) dropped, and
// & < > " ' escaped.
std::string xml_text(std::string_view text);

// JSON text safe inside <script type="application/json">: every <, > and &
// written as \u escapes, so neither "</script>" nor "<!--" can end or change
// the element.
std::string script_safe_json(std::string_view json);

} // namespace gen
