// Draws the widget's "LogoWhite" asset: a white disc with a square opening and a tail.
#include <cstdio>
#include <fstream>

#include "platform/coregraphics/CGContext.h"
#include "platform/uikit/UIImage.h"

// Writes a 64 by 64 PNG to the single path given. It exits with 2 on wrong usage and with 1 when
// no PNG data is made.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_logo OUTPUT.png\n");
    return 2;
  }
  auto context = coregraphics::CGContext::createBitmap(64, 64, 1, false);
  context->setFillColor({1, 1, 1, 1});
  // A 52 by 52 rectangle with a corner radius of 26, half its side, is a full disc centred at 32.
  context->addRoundedRect({{6, 6}, {52, 52}}, 26);
  context->fillPath();
  // Clearing from 20 to 44 cuts a 24-point square from the middle of the disc, centred on the
  // disc's centre at 32.
  context->clearRect({{20, 20}, {24, 24}});
  // The tail spans 40 to 58 across, ending at the disc's right edge at 58.
  context->addRect({{40, 40}, {18, 8}});
  context->fillPath();
  auto png = uikit::UIImagePNGRepresentation(*uikit::UIImage::imageWithCGImage(context->makeImage(), 1));
  if (!png) return 1;
  std::ofstream(argv[1], std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
  return 0;
}
