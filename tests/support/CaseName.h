#pragma once

#include <cctype>
#include <cstddef>
#include <string>

namespace testsupport {

// A parameterised case's name in words, for test lists a person reads: the letters and
// digits of `text`, its words joined by underscores, then the case's number, so texts that
// differ only in spacing or punctuation stay apart ("fixed_normal_1", "empty_4").
inline std::string CaseName(const std::string& text, std::size_t index) {
    std::string name;
    bool gap = false;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            if (gap && !name.empty()) {
                name += '_';
            }
            name += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    if (name.empty()) {
        name = "empty";
    }
    return name + "_" + std::to_string(index);
}

}  // namespace testsupport
