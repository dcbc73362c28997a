/*
 * Wraps TagLib so callers can read and write the title, artist, album and front-cover picture of
 * MP3 files that start with an ID3v2 tag and of FLAC files. The constructor checks the first bytes
 * to pick a kind, then opens a TagLib MPEG or FLAC file into the private State. State sends text
 * reads and writes to the ID3v2 tag or to the Xiph comment. Setters change only TagLib's in-memory
 * tag, so save must be called to write them to disk.
 */
#include "media/TagLibWrapper.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/xiphcomment.h>

#include <fstream>

#include "platform/avfoundation/TagLibBytes.h"
#include "platform/foundation/NSLog.h"

namespace media {
namespace {

enum class Kind { None, MPEG, FLAC };

// Reads exactly four bytes, so a shorter file is None even when it starts with "ID3". Only an
// ID3v2 header marks MPEG, so an MP3 without one is not recognised, and a FLAC file that starts
// with an ID3v2 tag counts as MPEG.
Kind kindOfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[4] = {};
  if (!in.read(head, 4)) return Kind::None;
  if (std::string(head, 3) == "ID3") return Kind::MPEG;
  if (std::string(head, 4) == "fLaC") return Kind::FLAC;
  return Kind::None;
}

// TagLib text goes out as UTF-8, and incoming std::string text is read as UTF-8.
std::string utf8(const TagLib::String& text) { return text.to8Bit(true); }
TagLib::String text(const std::string& value) { return TagLib::String(value, TagLib::String::UTF8); }

using avfoundation::bytesOf;

TagLib::ByteVector byteVector(const foundation::NSData& bytes) {
  return TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned int>(bytes.size()));
}

}  // namespace

struct TagLibWrapper::State {
  Kind kind = Kind::None;
  std::unique_ptr<TagLib::MPEG::File> mpeg;
  std::unique_ptr<TagLib::FLAC::File> flac;

  // Read-only access never creates a tag; writes do.
  TagLib::Tag* textTag(bool create) const {
    if (mpeg) return mpeg->ID3v2Tag(create);
    if (flac) return flac->xiphComment(create);
    return nullptr;
  }
  // There are three outcomes: an unrecognised file gives no value, a recognised file with no open
  // file or no tag gives an empty string, and otherwise the field's text comes back.
  std::optional<std::string> field(TagLib::String (TagLib::Tag::*get)() const) const {
    if (kind == Kind::None) return std::nullopt;
    TagLib::Tag* tag = textTag(false);
    return tag ? utf8((tag->*get)()) : std::string();
  }
};

TagLibWrapper::TagLibWrapper(const std::string& path, bool writable) : state_(std::make_unique<State>()) {
  Kind kind = kindOfFile(path);
  try {
    if (kind == Kind::MPEG) {
      // Passing false skips reading audio properties, because only the tags are used.
      state_->mpeg = std::make_unique<TagLib::MPEG::File>(path.c_str(), false);
      // When writing was asked for, a file TagLib can only open read-only is dropped, so the
      // setters do nothing and save returns false.
      if (writable && state_->mpeg->readOnly()) state_->mpeg.reset();
    } else if (kind == Kind::FLAC) {
      state_->flac = std::make_unique<TagLib::FLAC::File>(path.c_str(), false);
      if (writable && state_->flac->readOnly()) state_->flac.reset();
    }
  } catch (const std::exception& e) {
    foundation::NSLog(std::string("[Mediatags] TagLib could not open the file: ") + e.what());
    state_->mpeg.reset();
    state_->flac.reset();
  }
  // A recognised kind stays recognised even when TagLib cannot use the file: its texts read empty.
  state_->kind = kind;
}

TagLibWrapper::~TagLibWrapper() = default;

bool TagLibWrapper::recognisesFileAtPath(const std::string& path) { return kindOfFile(path) != Kind::None; }

bool TagLibWrapper::isRecognised() const { return state_->kind != Kind::None; }

std::optional<std::string> TagLibWrapper::title() const { return state_->field(&TagLib::Tag::title); }
std::optional<std::string> TagLibWrapper::artist() const { return state_->field(&TagLib::Tag::artist); }
std::optional<std::string> TagLibWrapper::album() const { return state_->field(&TagLib::Tag::album); }

std::optional<foundation::NSData> TagLibWrapper::frontCoverPicture() const {
  if (state_->mpeg) {
    auto* tag = state_->mpeg->ID3v2Tag(false);
    if (!tag) return std::nullopt;
    // Only APIC frames of the front-cover type count, and the first one found is returned.
    for (auto* frame : tag->frameList("APIC")) {
      auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
      if (picture && picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover)
        return bytesOf(picture->picture());
    }
  }
  if (state_->flac) {
    for (auto* picture : state_->flac->pictureList())
      if (picture && picture->type() == TagLib::FLAC::Picture::FrontCover) return bytesOf(picture->data());
  }
  return std::nullopt;
}

void TagLibWrapper::setTitle(const std::string& title) {
  // textTag(true) creates the ID3v2 tag or Xiph comment when it is missing, and with no open file
  // these setters do nothing.
  if (auto* tag = state_->textTag(true)) tag->setTitle(text(title));
}
void TagLibWrapper::setArtist(const std::string& artist) {
  if (auto* tag = state_->textTag(true)) tag->setArtist(text(artist));
}
void TagLibWrapper::setAlbum(const std::string& album) {
  if (auto* tag = state_->textTag(true)) tag->setAlbum(text(album));
}

void TagLibWrapper::setFrontCoverPicture(const foundation::NSData& bytes, const std::string& mimeType) {
  if (state_->mpeg) {
    auto* tag = state_->mpeg->ID3v2Tag(true);
    // Front covers are gathered first and removed afterwards, because removing a frame changes the
    // list being iterated.
    std::vector<TagLib::ID3v2::Frame*> covers;
    for (auto* frame : tag->frameList("APIC")) {
      auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
      if (picture && picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) covers.push_back(frame);
    }
    // Passing true makes TagLib delete each removed frame.
    for (auto* frame : covers) tag->removeFrame(frame, true);
    auto* cover = new TagLib::ID3v2::AttachedPictureFrame();
    cover->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    cover->setMimeType(mimeType);
    cover->setPicture(byteVector(bytes));
    // addFrame gives ownership of the new frame to the tag, and the FLAC branch hands its picture
    // to the file the same way.
    tag->addFrame(cover);
  } else if (state_->flac) {
    std::vector<TagLib::FLAC::Picture*> covers;
    for (auto* picture : state_->flac->pictureList())
      if (picture && picture->type() == TagLib::FLAC::Picture::FrontCover) covers.push_back(picture);
    for (auto* picture : covers) state_->flac->removePicture(picture, true);
    auto* cover = new TagLib::FLAC::Picture();
    cover->setType(TagLib::FLAC::Picture::FrontCover);
    cover->setMimeType(mimeType);
    cover->setData(byteVector(bytes));
    state_->flac->addPicture(cover);
  }
}

bool TagLibWrapper::save() {
  try {
    if (state_->mpeg)
      return state_->mpeg->isValid() && state_->mpeg->save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate);
    if (state_->flac) return state_->flac->isValid() && state_->flac->save();
  } catch (const std::exception& e) {
    foundation::NSLog(std::string("[Mediatags] TagLib could not save the file: ") + e.what());
  }
  // Reached when no file is open or when TagLib threw.
  return false;
}

}  // namespace media
