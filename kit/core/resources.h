// Data compiled into the program (the window descriptions, the icon set),
// looked up by name. Each embedded file registers itself at start-up through
// a static ResourceRegistration that the build generates.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kit {

// Read-only bytes, cheap to copy: either a view of data compiled into the
// program, which lasts the whole run and is never copied, or a buffer of
// their own, shared by every copy. The icon set is tens of kilobytes that
// the description, the picture, the tray icon and the window icon all hold.
class Bytes {
public:
    Bytes() = default;
    // Takes the buffer (or a copy of it).
    Bytes(std::vector<uint8_t> own)  // NOLINT(google-explicit-constructor)
        : owner_(std::make_shared<const std::vector<uint8_t>>(std::move(own))), view_(*owner_) {}
    // A view of bytes that outlive every reader: those FindResource gives.
    static Bytes CompiledIn(std::span<const uint8_t> data) {
        Bytes b;
        b.view_ = data;
        return b;
    }

    std::span<const uint8_t> Span() const { return view_; }
    const uint8_t* data() const { return view_.data(); }
    std::size_t size() const { return view_.size(); }
    bool empty() const { return view_.empty(); }
    auto begin() const { return view_.begin(); }
    auto end() const { return view_.end(); }

    friend bool operator==(const Bytes& a, const Bytes& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    std::shared_ptr<const std::vector<uint8_t>> owner_;
    std::span<const uint8_t> view_;
};

struct ResourceRegistration {
    ResourceRegistration(const char* name, const unsigned char* data, std::size_t size);
};

std::optional<std::span<const uint8_t>> FindResource(const std::string& name);

}  // namespace kit
