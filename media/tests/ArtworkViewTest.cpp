// The "RNTArtwork" view: which art it shows and how it fills its bounds.
#include "media/Artwork.h"
#include "media/tests/MediatagsFixture.h"
#include "platform/uikit/UIImage.h"

using namespace media_testing;
using media_fixtures::AudioFormat;

namespace {

// Helpers that create an "RNTArtwork" view from a source, change that source, and read the size of
// the image it shows.
class ArtworkViewTest : public MediatagsFixture {
 protected:
  std::shared_ptr<media::Artwork> create(const std::string& src) {
    int tag = harness->bridge->createView("RNTArtwork", Value{{"src", src}}, nullptr);
    EXPECT_GT(tag, 0);
    // The queue is drained before the view is looked up, so the source has been applied by the
    // time create returns.
    runUntilIdle();
    return std::static_pointer_cast<media::Artwork>(harness->bridge->viewForTag(tag));
  }
  void setSrc(const std::shared_ptr<media::Artwork>& view, const Value& src) {
    // The tag returned by create is not kept, so the view is found by scanning tags 1 to 99, and a
    // view with a higher tag would not be updated.
    for (int tag = 1; tag < 100; ++tag)
      if (harness->bridge->viewForTag(tag) == view) harness->bridge->updateView(tag, Value{{"src", src}});
    runUntilIdle();
  }
  static coregraphics::CGSize imageSize(const std::shared_ptr<media::Artwork>& view) {
    // When there is no artwork view or no image, the size is {0, 0}.
    return view->artwork() && view->artwork()->image() ? view->artwork()->image()->size() : coregraphics::CGSize{};
  }
};

// The reflected CRC-32 with polynomial 0xEDB88320, which PNG uses for its chunk checksums.
std::uint32_t crc32(const std::uint8_t* bytes, size_t length) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// A whole PNG whose header claims side × side pixels.
foundation::NSData pngClaimingSide(std::uint32_t side) {
  auto png = media_fixtures::drawnCover(8);
  // Bytes 16–19 and 20–23 hold the IHDR width and height, each big-endian. For a side of 5000
  // (0x1388), each field becomes 00 00 13 88.
  for (int i = 0; i < 2; ++i)
    for (int b = 0; b < 4; ++b) png[16 + 4 * i + b] = static_cast<std::uint8_t>(side >> (24 - 8 * b));
  // The checksum covers bytes 12 to 28 and is written big-endian at bytes 29 to 32. Without it the
  // image would fail as damaged rather than as too large.
  std::uint32_t crc = crc32(png.data() + 12, 17);  // "IHDR" and its 13 bytes
  for (int b = 0; b < 4; ++b) png[29 + b] = static_cast<std::uint8_t>(crc >> (24 - 8 * b));
  return png;
}

TEST_F(ArtworkViewTest, WithoutArtThereIsNoSubviewAndWithArtItFillsTheBounds) {
  std::string bare = audioFile("bare.mp3", AudioFormat::MP3, {"Title", "Artist", "Album", std::nullopt});
  std::string covered = audioFile("covered.flac", AudioFormat::FLAC, {"T", "A", "B", media_fixtures::drawnCover(64)});
  auto view = create(bare);
  EXPECT_EQ(view->src(), bare);
  EXPECT_FALSE(view->artwork());
  EXPECT_TRUE(view->subviews().empty());

  // The frame is set before the art arrives, and the artwork view then takes the bounds at the
  // origin, {0, 0, 120, 80}, not the frame's offset of (10, 20).
  view->setFrame({{10, 20}, {120, 80}});
  setSrc(view, covered);
  ASSERT_TRUE(view->artwork());
  ASSERT_EQ(view->subviews().size(), 1u);
  EXPECT_EQ(view->subviews()[0], view->artwork());
  EXPECT_EQ(view->artwork()->frame(), (coregraphics::CGRect{{0, 0}, {120, 80}}));
  EXPECT_EQ(imageSize(view), (coregraphics::CGSize{64, 64}));
  // A new size is filled again at the next layout.
  view->setFrame({{0, 0}, {50, 40}});
  runUntilIdle();
  EXPECT_EQ(view->artwork()->frame(), (coregraphics::CGRect{{0, 0}, {50, 40}}));

  // Back to a file without art, or to a value that is no path: nothing is shown.
  for (Value src : {Value(bare), Value(nullptr), Value(12)}) {
    // Each round first sets the covered file so that there is artwork to remove, then checks that
    // the other value clears both the artwork and the subview.
    setSrc(view, covered);
    setSrc(view, src);
    EXPECT_FALSE(view->artwork()) << src;
    EXPECT_TRUE(view->subviews().empty()) << src;
  }
}

TEST_F(ArtworkViewTest, TheLastReaderArtThatDecodesIsShown) {
  std::string path = audioFile("plain.m4a", AudioFormat::M4A);
  using avfoundation::AVMetadataItem;
  auto art = [](AVMetadataItem::Value value) {
    return std::make_shared<const AVMetadataItem>(std::string("artwork"), "itsk", "covr", std::move(value));
  };
  // The reader's items decode as 20 px, 30 px, not a picture, text, and an image too large to
  // decode. So 30 px is the last item that decodes and is the one shown.
  avfoundation::AVMetadataReader::script(
      path, {{avfoundation::AVMetadataFormatiTunesMetadata,
              {art(media_fixtures::drawnCover(20)), art(media_fixtures::drawnCover(30)), art(bytesOf("not a picture")),
               art(std::string("text")), art(pngClaimingSide(5000))}}});
  auto view = create(path);
  EXPECT_EQ(imageSize(view), (coregraphics::CGSize{30, 30}));
  // getArtwork answers the first item's bytes.
  auto calls = artwork(path);
  ASSERT_EQ(calls.size(), 1u);
  auto first = media_fixtures::drawnCover(20);
  EXPECT_EQ(base64Decode(calls[0][0].get<std::string>()), std::string(first.begin(), first.end()));
}

TEST_F(ArtworkViewTest, ACoverThatDoesNotDecodeOrIsTooLargeIsNoArtwork) {
  // A PNG whose size is over the view's pixel cap (within the default one) is refused for its size.
  auto large = pngClaimingSide(5000);
  std::optional<foundation::NSError> refusal;
  uikit::UIImageDecodingOptions options;
  // A side of 5000 claims 5000 × 5000 = 25,000,000 pixels, and the decoder refuses that as too
  // large under the view's cap.
  options.maxPixels = media::kArtworkMaxPixels;
  EXPECT_FALSE(uikit::UIImage::imageWithData(large, options, &refusal));
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->code, uikit::UIImageErrorTooLarge);
  struct Case {
    const char* what;
    foundation::NSData cover;
  } cases[] = {{"over the pixel cap", large}, {"damaged", bytesOf("\x89PNG\r\n\x1a\n and then nothing")}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = audioFile(std::string(c.what) + ".mp3", AudioFormat::MP3, {"T", "A", "B", c.cover});
    // The reader would have art, but TagLib's cover decides.
    avfoundation::AVMetadataReader::script(
        path, {{"org.id3", {std::make_shared<const avfoundation::AVMetadataItem>(
                               std::string("artwork"), "org.id3", "APIC", media_fixtures::drawnCover(10))}}});
    auto view = create(path);
    view->setFrame({{0, 0}, {100, 100}});
    runUntilIdle();
    EXPECT_FALSE(view->artwork());
    EXPECT_TRUE(view->subviews().empty());
  }
}

}  // namespace
