// libjpeg's error and progress hooks shared by the full and the reduced decoders.
// libjpeg reports errors by longjmp; everything it touches lives in structs
// outside the frame that calls setjmp, so nothing is left indeterminate.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace uikit::codec {

// A progressive JPEG may carry any number of scans, each a full pass over the
// coefficients; real files have a dozen at most.
inline constexpr int kMaxJpegScans = 500;

struct JpegErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] inline void jpegErrorExit(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, manager->message);
  std::longjmp(manager->jump, 1);
}

// Warnings are damaged data (a premature end, a corrupt segment): they fail the decode
// rather than give a picture padded with grey. Trace messages are dropped.
inline void jpegEmitMessage(j_common_ptr cinfo, int level) {
  if (level < 0) jpegErrorExit(cinfo);
}

inline void jpegOutputMessage(j_common_ptr) {}

inline void jpegProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxJpegScans) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::snprintf(manager->message, sizeof manager->message, "more than %d scans", kMaxJpegScans);
    std::longjmp(manager->jump, 1);
  }
}

}  // namespace uikit::codec
