// Data compiled into the program (the window descriptions, the icon set),
// looked up by name. Each embedded file registers itself at start-up through
// a static ResourceRegistration that the build generates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kit {

struct ResourceRegistration {
    ResourceRegistration(const char* name, const unsigned char* data, std::size_t size);
};

std::optional<std::span<const uint8_t>> FindResource(const std::string& name);

}  // namespace kit
