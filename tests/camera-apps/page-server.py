# The camera page's server for the camera applications check, on 127.0.0.1 only: serves camera-page.html
# and writes each report the page posts to /report as one line of the report file.
# Usage: python3 page-server.py PAGE REPORTS     (prints the page's address once it listens)
import http.server
import sys

page_path, reports_path = sys.argv[1], sys.argv[2]
# A report is a few hundred bytes; anything far larger is not the page's.
MAXIMUM_REPORT = 64 * 1024


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.split("?")[0] != "/":
            self.send_error(404)
            return
        with open(page_path, "rb") as page:
            body = page.read()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if self.path != "/report" or length <= 0 or length > MAXIMUM_REPORT:
            self.send_error(400)
            return
        report = self.rfile.read(length).decode("utf-8", "replace").replace("\n", " ")
        with open(reports_path, "a") as reports:
            reports.write(report + "\n")
        self.send_response(204)
        self.end_headers()

    def log_message(self, format, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(f"http://127.0.0.1:{server.server_address[1]}/", flush=True)
server.serve_forever()
