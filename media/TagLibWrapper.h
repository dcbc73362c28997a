#pragma once
// TagLib behind the few calls "Mediatags" and "RNTArtwork" make. Recognises MP3
// files with an ID3v2 tag (first bytes "ID3": TIT2, TPE1, TALB and APIC frames)
// and FLAC files (first bytes "fLaC": the Xiph comment and PICTURE blocks); for
// them each text is a string, empty when the tag has no such field. Every read
// of any other file gives nothing, and saving it changes nothing.
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NSFileManager.h"

namespace media {

class TagLibWrapper {
 public:
  // Opens the file at `path` (read-only unless `writable`).
  explicit TagLibWrapper(const std::string& path, bool writable = false);
  ~TagLibWrapper();
  TagLibWrapper(const TagLibWrapper&) = delete;
  TagLibWrapper& operator=(const TagLibWrapper&) = delete;

  // Whether the first bytes name a format the wrapper handles.
  static bool recognisesFileAtPath(const std::string& path);
  bool isRecognised() const;

  std::optional<std::string> title() const;
  std::optional<std::string> artist() const;
  std::optional<std::string> album() const;
  // The bytes of the first attached picture of type 3 (front cover).
  std::optional<foundation::NSData> frontCoverPicture() const;

  void setTitle(const std::string& title);
  void setArtist(const std::string& artist);
  void setAlbum(const std::string& album);
  // Replaces every front cover with this one; other pictures stay.
  void setFrontCoverPicture(const foundation::NSData& bytes, const std::string& mimeType);
  // False when nothing was saved (an unrecognised or read-only file, or TagLib failed).
  bool save();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace media
