/*
 * Serves the browser page for a WebSession over HTTP with cpp-httplib. Routes registers every
 * handler on Impl's server. A pre-routing check refuses requests without the right token and
 * answers 503 while no session exists, so the handlers after it read from or act on the session.
 * Events keeps a server-sent event stream open and pushes trace rows and the state JSON whenever
 * the session's counters move. The constructor stores the session, token and link error before
 * calling Routes; Bind then picks the port, Serve blocks in listen, and Stop raises the flag the
 * streams check and stops the server.
 */
#include "tools/pinpad-sim/web_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include <httplib.h>

#include "tools/pinpad-sim/case_checks.h"
#include "tools/pinpad-sim/live_line.h"
#include "tools/pinpad-sim/web_assets.h"
#include "tools/pinpad-sim/web_session.h"
#include "trace.h"

namespace pinpadsim {

namespace {

// A push stream says something at least this often, so that a proxy or the
// browser does not take it for dead.
constexpr int kPingMs = 15000;
// How long one Events callback waits for a change. Quiet slices add up, and after 15 of them a
// ping goes out.
constexpr int kWaitSliceMs = 1000;
// Threads for the page's connections: the push stream holds one, and a
// browser keeps several open for a while.
constexpr size_t kThreads = 16;
// Seconds an idle browser connection is kept before its thread is freed.
constexpr time_t kKeepAliveSeconds = 2;

// The page's own rules for the browser: nothing but what this program
// serves, no inline script, no framing by another site.
const char kSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; connect-src 'self'; "
    "form-action 'none'; frame-ancestors 'none'; base-uri 'none'";

// Where the page's file names its token.
const char kTokenMark[] = "__TOKEN__";

// Compares every byte whatever the first difference, so the time taken does not depend on where
// two tokens differ. A length mismatch or an empty input returns false at once.
bool SameToken(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Title and text are HTML-escaped before being placed in the page.
std::string ErrorPage(const std::string& title, const std::string& text) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
         pptrace::EscapeHtml(title) + "</title></head><body><h1>" + pptrace::EscapeHtml(title) + "</h1><p>" + pptrace::EscapeHtml(text) +
         "</p></body></html>\n";
}

std::string SseEvent(const std::string& name, const std::string& data) {
  // data is written on a single data: line, so it must not contain a newline.
  return "event: " + name + "\ndata: " + data + "\n\n";
}

}  // namespace

std::string NewWebToken() {
  // Gives 32 lowercase hex characters from 16 bytes of /dev/urandom; a failed open or a short read
  // yields an empty string.
  unsigned char bytes[16];
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  const ssize_t n = read(fd, bytes, sizeof bytes);
  close(fd);
  if (n != static_cast<ssize_t>(sizeof bytes)) return "";
  std::string token;
  for (unsigned char b : bytes) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", b);
    token += h;
  }
  return token;
}

bool ParseWebAddress(const std::string& text, std::string* host, int* port) {
  const size_t colon = text.rfind(':');
  *host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
  const std::string digits = colon == std::string::npos ? text : text.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  *port = std::atoi(digits.c_str());
  return !host->empty() && *port <= 65535;
}

// stopping is atomic because the stream callbacks read it on pool threads while Stop sets it.
struct WebServer::Impl {
  httplib::Server server;
  WebSession* session = nullptr;
  std::string token;
  std::string linkError;
  std::atomic<bool> stopping{false};

  void Routes();
  void Events(const httplib::Request& req, httplib::Response& res);
};

void WebServer::Impl::Routes() {
  // Each connection holds a pool thread, so 16 threads bound how many browser connections, event
  // streams included, are served at once.
  server.new_task_queue = [] {
    // The library owns and deletes its task queue.
    return new httplib::ThreadPool(kThreads);
  };
  // Small answers go out at once (a click is one small request), and an
  // idle connection of the browser is let go soon: the library watches each
  // one in short sleeps while it is kept.
  server.set_tcp_nodelay(true);
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.set_default_headers({{"Content-Security-Policy", kSecurityPolicy},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"},
                              {"Cache-Control", "no-store"}});
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // The token comes from the token parameter when present and otherwise from the X-Pinpad-Token
    // header, so the page and its assets need it too.
    const std::string given =
        req.has_param("token") ? req.get_param_value("token") : req.get_header_value("X-Pinpad-Token");
    if (!SameToken(given, token)) {
      res.status = 403;
      res.set_content(ErrorPage("403 Forbidden",
                                "This page needs the token that pinpad-sim printed when it started: open the "
                                "address it printed, with its ?token=... part."),
                      "text/html; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    // With no session every request bearing the token gets the 503 page, so the handlers below use
    // session without a null check.
    if (session == nullptr) {
      res.status = 503;
      res.set_content(ErrorPage("The PIN pad's link is not up",
                                linkError + " The page can drive the PIN pad once pinpad-sim has its link: "
                                            "start it again with a folder it may write (--pty FOLDER) or a free "
                                            "port (--tcp PORT)."),
                      "text/html; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto asset = [this](const std::string& path, const std::string& name) {
    server.Get(path, [this, name](const httplib::Request&, httplib::Response& res) {
      const WebAsset* a = FindWebAsset(name);
      if (a == nullptr) {
        res.status = 404;
        return;
      }
      // The built-in bytes are copied for each request, so the token and the extra styles never
      // change the asset itself.
      std::string body(reinterpret_cast<const char*>(a->bytes), a->size);
      // The trace viewer's own styles for the sequence diagram.
      if (name == "style.css") body += pptrace::DiagramCss();
      // The page asks for its script and styles with its own token.
      for (size_t at = body.find(kTokenMark); name == "index.html" && at != std::string::npos;
           at = body.find(kTokenMark, at)) {
        body.replace(at, sizeof kTokenMark - 1, token);
      }
      res.set_content(body, a->type);
    });
  };
  asset("/", "index.html");
  asset("/app.js", "app.js");
  asset("/style.css", "style.css");
  server.Get("/state", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(session->StateJson(), "application/json");
  });
  server.Get("/events", [this](const httplib::Request& req, httplib::Response& res) { Events(req, res); });
  server.Post("/act", [this](const httplib::Request& req, httplib::Response& res) {
    // Every form field except the token goes to Act; a refused action answers 400 with the reason
    // as JSON.
    std::map<std::string, std::string> fields;
    for (const auto& [key, value] : req.params) {
      if (key != "token") fields[key] = value;
    }
    std::string why;
    const std::string action = req.get_param_value("action");
    if (!session->Act(action, fields, &why)) {
      res.status = 400;
      res.set_content("{\"ok\":false,\"why\":" + JsonString(why) + "}", "application/json");
      return;
    }
    res.set_content("{\"ok\":true}", "application/json");
  });
  server.Post("/save", [this](const httplib::Request&, httplib::Response& res) {
    std::string path, why;
    if (!session->SaveCase(&path, &why)) {
      res.status = 400;
      res.set_content("{\"ok\":false,\"why\":" + JsonString(why) + "}", "application/json");
      return;
    }
    res.set_content("{\"ok\":true,\"path\":" + JsonString(path) + "}", "application/json");
  });
  server.Get("/case", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(session->CaseText(), "text/plain; charset=utf-8");
  });
  server.Get("/trace.log", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", std::string("attachment; filename=\"") + session->line().LogName() + "\"");
    res.set_content(session->line().LogText(), "application/octet-stream");
  });
  server.Get("/picture", [this](const httplib::Request&, httplib::Response& res) {
    const std::string path = session->PicturePath();
    const std::string picture = path.empty() ? "" : WholeFile(path);
    if (picture.empty()) {
      res.status = 404;
      res.set_content("no signature picture in molvex's folder", "text/plain");
      return;
    }
    // The content type is PNG only for an uppercase .PNG suffix, and BMP otherwise.
    const bool png = path.size() > 4 && path.compare(path.size() - 4, 4, ".PNG") == 0;
    res.set_content(picture, png ? "image/png" : "image/bmp");
  });
}

void WebServer::Impl::Events(const httplib::Request&, httplib::Response& res) {
  struct Stream {
    uint64_t state = 0;
    uint64_t trace = 0;
    bool first = true;
    int64_t quietMs = 0;
  };
  // The stream's counters live in a shared_ptr the provider captures, since the library calls the
  // provider again for every chunk for as long as it returns true.
  auto stream = std::make_shared<Stream>();
  res.set_header("X-Accel-Buffering", "no");
  res.set_chunked_content_provider("text/event-stream", [this, stream](size_t, httplib::DataSink& sink) {
    if (stopping) return false;
    // The first call sends at once. Later calls block up to a second in WaitChange; when the
    // version did not move, the slice is added to quietMs, and once 15 s of quiet add up a comment
    // line ": ping" is sent. Returning is_writable keeps the stream open while the browser is
    // still there.
    if (!stream->first) {
      const uint64_t now = session->WaitChange(stream->state, kWaitSliceMs);
      if (stopping) return false;
      if (now == stream->state) {
        stream->quietMs += kWaitSliceMs;
        if (stream->quietMs < kPingMs) return sink.is_writable();
        stream->quietMs = 0;
        const std::string ping = ": ping\n\n";
        return sink.write(ping.data(), ping.size());
      }
    }
    stream->quietMs = 0;
    std::string out;
    uint64_t traceNow = 0;
    // The first event carries the whole trace from row 0; later ones carry only the rows since the
    // stored trace counter, and none when it did not move.
    const size_t from = stream->first ? 0 : session->TraceSince(stream->trace, &traceNow);
    if (stream->first) session->TraceSince(0, &traceNow);
    if (stream->first || traceNow != stream->trace) {
      const std::string lanes = "[" + std::to_string(pptrace::DiagramLane(pptrace::Party::kPc)) + "," +
                                std::to_string(pptrace::DiagramLane(pptrace::Party::kPinpad)) + "," +
                                std::to_string(pptrace::DiagramLane(pptrace::Party::kHost)) + "]";
      out += SseEvent("trace", "{\"from\":" + std::to_string(from) + ",\"lanes\":" + lanes +
                                   ",\"rows\":" + session->line().RowsJson(from) + "}");
      stream->trace = traceNow;
    }
    // The version is read before StateJson, so a change landing between the two leaves the stored
    // version behind and is sent again on the next call instead of being missed.
    stream->state = session->version();
    const std::string state = session->StateJson();
    stream->first = false;
    out += SseEvent("state", state);
    return sink.write(out.data(), out.size());
  });
}

WebServer::WebServer(WebSession* session, std::string token, std::string linkError)
    : impl_(std::make_unique<Impl>()) {
  impl_->session = session;
  impl_->token = std::move(token);
  impl_->linkError = std::move(linkError);
  impl_->Routes();
}

WebServer::~WebServer() { Stop(); }

bool WebServer::Bind(const std::string& host, int port) {
  // Port 0 lets the library choose a free port, stored in port_. Any other port is stored before
  // binding, even if the binding then fails.
  if (port == 0) {
    port_ = impl_->server.bind_to_any_port(host);
    return port_ > 0;
  }
  port_ = port;
  return impl_->server.bind_to_port(host, port);
}

// Blocks the calling thread until Stop.
void WebServer::Serve() { impl_->server.listen_after_bind(); }

void WebServer::Stop() {
  // The flag is set first, so event streams return false and end as stop closes the server.
  impl_->stopping = true;
  impl_->server.stop();
}

}  // namespace pinpadsim
