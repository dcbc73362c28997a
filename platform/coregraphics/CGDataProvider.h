#pragma once
// The bytes behind a bitmap image. Immutable once made, so images share them freely.
#include <cstdint>
#include <memory>
#include <vector>

namespace coregraphics {

class CGDataProvider {
 public:
  using Bytes = std::vector<std::uint8_t>;

  explicit CGDataProvider(std::shared_ptr<const Bytes> bytes)
      : bytes_(bytes ? std::move(bytes) : std::make_shared<const Bytes>()) {}

  // The bytes themselves, without a copy.
  const Bytes& data() const { return *bytes_; }
  // A copy of the bytes that the caller owns.
  Bytes copyData() const { return *bytes_; }

 private:
  std::shared_ptr<const Bytes> bytes_;
};

}  // namespace coregraphics
