#pragma once
// A read-only report as core builds it for the generic table window: a
// title, columns (key, heading, width) and rows of cell texts.

#include <string>
#include <vector>

namespace vel {

struct ReportColumn {
    std::string key;
    std::string heading;
    int width = 100;
};

struct Report {
    std::string title;
    std::vector<ReportColumn> columns;
    std::vector<std::vector<std::string>> rows;
};

} // namespace vel
