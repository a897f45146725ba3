#include "resources.h"

#include <map>

namespace kit {

namespace {
std::map<std::string, std::span<const uint8_t>>& Table() {
    // Function-local: registrations run during static initialisation, in an
    // order the language leaves open.
    static std::map<std::string, std::span<const uint8_t>> table;
    return table;
}
}  // namespace

ResourceRegistration::ResourceRegistration(const char* name, const unsigned char* data,
                                           std::size_t size) {
    Table()[name] = std::span<const uint8_t>(data, size);
}

std::optional<std::span<const uint8_t>> FindResource(const std::string& name) {
    auto it = Table().find(name);
    if (it == Table().end()) return std::nullopt;
    return it->second;
}

}  // namespace kit
