#!/usr/bin/env python3
# Two origins on 127.0.0.1 for scripts/demo-fastimage.sh. The first serves the
# pictures of a folder (with Last-Modified, so "web" revalidates to 304), redirects
# (/away/NAME to the second origin, /near/NAME to itself, /loop/NAME to itself for
# ever), slow answers (/slow/NAME after half a second) and fresh ones (/fresh/NAME
# with "Cache-Control: max-age=3600", so "web" uses its copy without asking for an
# hour); the second serves the same pictures. Every answer is logged with the request headers the demo checks.
#   image_server.py FOLDER LOG PORTS_FILE     (writes "ORIGIN_PORT CDN_PORT" to PORTS_FILE)
import http.server, os, socketserver, struct, sys, threading, time, urllib.parse, zlib

root, log_path, ports_path = sys.argv[1], sys.argv[2], sys.argv[3]
log = open(log_path, 'a', buffering=1)


def png(w, h, seed):
    rows = bytearray()
    for y in range(h):
        rows.append(0)
        for x in range(w):
            rows += bytes(((x * 255 // w + seed * 37) % 256, (y * 255 // h + seed * 11) % 256, (seed * 53) % 256, 255))
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(bytes(rows), 6)) + chunk(b'IEND', b''))


for i in range(40):
    size = 64 + (i % 8) * 64
    open(os.path.join(root, 'pic-%d.png' % i), 'wb').write(png(size, size, i))
open(os.path.join(root, 'big.png'), 'wb').write(png(1500, 1500, 99))
open(os.path.join(root, 'broken.png'), 'wb').write(b'\x89PNG not really')


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)

    def log_message(self, fmt, *args):
        pass

    def send_response(self, code, message=None):
        h = self.headers
        log.write('%s port=%d %s %s status=%s x-token=%s authorization=%s ims=%s\n' % (
            time.strftime('%H:%M:%S'), self.server.server_address[1], self.command, getattr(self, 'requested', self.path), code,
            h.get('X-Token'), h.get('Authorization'), h.get('If-Modified-Since')))
        super().send_response(code, message)

    def end_headers(self):
        if getattr(self, 'fresh', False):
            self.send_header('Cache-Control', 'max-age=3600')
        super().end_headers()

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        self.requested = self.path  # logged as asked, before /slow/ or /fresh/ is taken off
        self.fresh = False
        if self.server is servers[0]:
            if path.startswith('/fresh/'):
                self.fresh = True
                self.path = '/' + path[7:]
            if path.startswith('/away/'):
                return self.redirect('http://127.0.0.1:%d/%s' % (servers[1].server_address[1], path[6:]))
            if path.startswith('/near/'):
                return self.redirect('/' + path[6:])
            if path.startswith('/loop/'):
                return self.redirect(self.path)
            if path.startswith('/slow/'):
                time.sleep(0.5)
                self.path = '/' + path[6:]
        try:
            return super().do_GET()
        except (BrokenPipeError, ConnectionResetError):
            pass  # a view went away and its load was cancelled

    def redirect(self, location):
        self.send_response(302)
        self.send_header('Location', location)
        self.send_header('Content-Length', '0')
        self.end_headers()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


servers = [Server(('127.0.0.1', 0), Handler) for _ in range(2)]
for server in servers:
    threading.Thread(target=server.serve_forever, daemon=True).start()
with open(ports_path + '.tmp', 'w') as f:
    f.write('%d %d\n' % (servers[0].server_address[1], servers[1].server_address[1]))
os.rename(ports_path + '.tmp', ports_path)
threading.Event().wait()
