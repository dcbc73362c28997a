// A small HTTP server for the download and media benchmarks: serves one file from
// disk on 127.0.0.1. A "range=start-end" query parameter selects bytes start to end,
// inclusive and clamped to the end of the file (206); without it the whole file
// goes out (200); a malformed or unsatisfiable range is a 400. A "Range:
// bytes=A-B", "bytes=A-" or "bytes=-N" header selects the same way (206 with
// Content-Range; 416 when unsatisfiable), and every answer says "Accept-Ranges: bytes".
//
//   range_server [--log] [--rate MB] [--no-ranges] [--drop-after BYTES] FILE [PORT]
//     prints "port N" once listening (PORT 0 or none: a free one); with --log, one
//     line per request on standard error; with --rate, each response goes out at
//     most MB megabytes (10^6 bytes) per second, as from a slower link; with
//     --no-ranges, the Range header is ignored (the whole file, without
//     Accept-Ranges), as by a server that does not take ranges; with --drop-after,
//     an answer that would send the file's byte BYTES closes its connection there,
//     short of its Content-Length (one that starts at or after it goes out whole)
#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>

namespace {

httplib::Server* gServer = nullptr;

void stopOnSignal(int) {
  if (gServer) gServer->stop();
}

}  // namespace

int main(int argc, char** argv) {
  bool log = false;
  double rate = 0;  // bytes per second; 0: as fast as the socket takes them
  bool ranges = true;
  long long dropAt = -1;
  while (argc > 1 && argv[1][0] == '-' && argv[1][1] == '-') {
    std::string option = argv[1];
    if (option == "--log") {
      log = true;
    } else if (option == "--rate" && argc > 2 && std::atof(argv[2]) > 0) {
      rate = std::atof(argv[2]) * 1e6;
      --argc;
      ++argv;
    } else if (option == "--no-ranges") {
      ranges = false;
    } else if (option == "--drop-after" && argc > 2 && std::atoll(argv[2]) > 0) {
      dropAt = std::atoll(argv[2]);
      --argc;
      ++argv;
    } else {
      argc = 0;  // the usage below
      break;
    }
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: range_server [--log] [--rate MB] [--no-ranges] [--drop-after BYTES] FILE [PORT]\n");
    return 2;
  }
  const std::string path = argv[1];
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fprintf(stderr, "range_server: cannot serve %s\n", path.c_str());
    return 1;
  }
  const long long size = info.st_size;

  httplib::Server server;
  // Clients that keep their connection ask on it (cpp-httplib's default is 5 requests).
  server.set_keep_alive_max_count(100);
  if (log)
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
      std::string range = request.has_header("Range") ? " (Range: " + request.get_header_value("Range") + ")" : "";
      std::fprintf(stderr, "range_server: %s %s%s -> %d, %s bytes\n", request.method.c_str(), request.target.c_str(),
                   range.c_str(), response.status, response.get_header_value("Content-Length").c_str());
    });
  server.Get(".*", [fd, size, rate, ranges, dropAt](const httplib::Request& request, httplib::Response& response) {
    long long start = 0, end = size - 1;
    // The Range header is answered here (or ignored with --no-ranges), never again by the library.
    const_cast<httplib::Request&>(request).ranges.clear();
    if (ranges) response.set_header("Accept-Ranges", "bytes");
    if (!request.has_param("range") && ranges && request.has_header("Range")) {
      static const std::regex header("bytes=([0-9]{0,18})-([0-9]{0,18})");
      std::smatch match;
      const std::string range = request.get_header_value("Range");
      bool valid = std::regex_match(range, match, header) && (match[1].length() > 0 || match[2].length() > 0);
      if (valid && match[1].length() == 0) {
        start = std::max(0LL, size - std::stoll(match[2]));  // the last N bytes
      } else if (valid) {
        start = std::stoll(match[1]);
        if (match[2].length() > 0) end = std::min(std::stoll(match[2]), size - 1);
      }
      if (!valid || start > end || start >= size) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
      }
      response.status = 206;
      response.set_header("Content-Range",
                          "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(size));
    } else if (request.has_param("range")) {
      static const std::regex pattern("([0-9]{1,18})-([0-9]{1,18})");
      std::smatch match;
      const std::string range = request.get_param_value("range");
      if (!std::regex_match(range, match, pattern)) {
        response.status = 400;
        return;
      }
      start = std::stoll(match[1]);
      end = std::min(std::stoll(match[2]), size - 1);
      if (start > end) {
        response.status = 400;
        return;
      }
      response.status = 206;
    }
    const long long length = end - start + 1;
    const auto began = std::chrono::steady_clock::now();
    response.set_content_provider(
        static_cast<size_t>(length), "application/octet-stream",
        [fd, start, rate, began, dropAt](size_t offset, size_t wanted, httplib::DataSink& sink) {
          char buffer[256 * 1024];
          size_t n = std::min(wanted, rate > 0 ? sizeof buffer / 4 : sizeof buffer);
          const long long at = start + static_cast<long long>(offset);
          if (dropAt > start) {
            if (at >= dropAt) return false;  // the connection goes, short of its length
            n = std::min(n, static_cast<size_t>(dropAt - at));
          }
          ssize_t got = ::pread(fd, buffer, n, static_cast<off_t>(at));
          if (got <= 0) return false;
          if (!sink.write(buffer, static_cast<size_t>(got))) return false;
          if (rate > 0) {
            double sent = static_cast<double>(offset) + static_cast<double>(got);
            std::this_thread::sleep_until(began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>(sent / rate)));
          }
          return true;
        });
  });

  int port = argc > 2 ? std::atoi(argv[2]) : 0;
  if (port <= 0) port = server.bind_to_any_port("127.0.0.1");
  else if (!server.bind_to_port("127.0.0.1", port)) port = -1;
  if (port <= 0) {
    std::fprintf(stderr, "range_server: cannot listen\n");
    return 1;
  }
  gServer = &server;
  std::signal(SIGTERM, stopOnSignal);
  std::signal(SIGINT, stopOnSignal);
  std::printf("port %d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  ::close(fd);
  return 0;
}
