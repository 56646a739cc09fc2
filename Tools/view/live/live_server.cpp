#include "live_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <charconv>
#include <stdexcept>
#include <string>

#include "record_text.h"
#include "web_assets.h"

namespace quarvel::view {
namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr std::chrono::milliseconds kKeepAlive{1000};
constexpr int kBacklog = 256;

std::string json_export(const std::vector<stream::Record>& records, stream::BinRange bins) {
  std::string text = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    text += (i == 0 ? "\n" : ",\n") + json_record(records[i], bins);
  }
  return text + "\n]\n";
}

std::string csv_export(const std::vector<stream::Record>& records, stream::BinRange bins) {
  std::string text = csv_header(bins);
  for (const stream::Record& record : records) {
    text += csv_row(record, bins);
  }
  return text;
}

// An export holds the bins to the Nyquist bin, all 256 with ?bins=all (the page's mirror switch).
stream::BinRange export_bins(const httplib::Request& req) {
  return req.get_param_value("bins") == "all" ? stream::BinRange::WithMirror
                                              : stream::BinRange::OneSided;
}

// The message a reconnecting browser saw last: a number this server gave, or 0 (none) for
// anything else ("-5", "abc", a number not given yet), so that it gets everything retained.
std::uint64_t seen_sequence(const std::string& header, const LiveHub& hub) {
  std::uint64_t value = 0;
  const char* end = header.data() + header.size();
  const auto [next, error] = std::from_chars(header.data(), end, value);
  if (header.empty() || error != std::errc() || next != end || value > hub.last_sequence()) {
    return 0;
  }
  return value;
}

}  // namespace

LiveServer::LiveServer(LiveHub& hub, std::uint16_t port)
    : hub_(hub), server_(std::make_unique<httplib::Server>()) {
  // The library's default also sets SO_REUSEPORT, which would let a second dashboard share the
  // port silently; address reuse alone still allows a quick restart.
  server_->set_socket_options([this](socket_t socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening_socket_ = socket;
  });
  server_->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  // One request per connection: a thread is free as soon as its response is sent, and a
  // refused event stream is closed at once. On 127.0.0.1 a new connection costs next to nothing.
  server_->set_keep_alive_max_count(1);
  server_->set_keep_alive_timeout(kRequestTimeout.count());
  server_->set_read_timeout(kSocketTimeout);
  server_->set_write_timeout(kSocketTimeout);
  add_routes();
  if (port == 0) {
    port_ = server_->bind_to_any_port(kHost);
  } else if (server_->bind_to_port(kHost, port)) {
    port_ = port;
  } else {
    port_ = -1;
  }
  if (port_ <= 0) {
    throw std::runtime_error("Cannot serve the dashboard on " + std::string(kHost) + ":" +
                             std::to_string(port) +
                             "; the port is probably taken: choose another with --port.");
  }
  header_deadline_ = std::make_unique<HeaderDeadline>(port_);
  // The library listens with a backlog of 5, so a burst of connections (a page's requests, event
  // streams coming back) would wait for TCP's retries; listening again only sets the backlog.
  ::listen(listening_socket_, kBacklog);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Until the server runs, stop() would not reach it and the thread would never end.
  while (!server_->is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

LiveServer::~LiveServer() {
  stopping_ = true;  // ends the event streams at their next wait
  server_->stop();
  thread_.join();
  header_deadline_.reset();
}

void LiveServer::add_routes() {
  // Runs once a request's headers are read: its connection has met the header deadline.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    if (header_deadline_) {
      header_deadline_->request_read(req.remote_port);
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  for (const WebAsset& asset : web_assets()) {
    server_->Get(std::string(asset.path),
                 [&asset](const httplib::Request&, httplib::Response& res) {
                   res.set_content(asset.body.data(), asset.body.size(),
                                   std::string(asset.content_type).c_str());
                 });
  }
  server_->Get("/status", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(hub_.status(), "application/json");
  });
  server_->Get("/export.csv", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"quarvel-stream.csv\"");
    res.set_content(csv_export(hub_.records(), export_bins(req)), "text/csv");
  });
  server_->Get("/export.json", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"quarvel-stream.json\"");
    res.set_content(json_export(hub_.records(), export_bins(req)), "application/json");
  });
  server_->Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-cache");
    // A browser that reconnects says what it has seen; a new one gets everything retained.
    const std::uint64_t seen = seen_sequence(req.get_header_value("Last-Event-ID"), hub_);
    if (event_streams_.fetch_add(1) >= kEventStreamsMax) {
      --event_streams_;
      res.status = 503;
      res.set_content("The dashboard already has " + std::to_string(kEventStreamsMax) +
                          " event streams open; close a dashboard tab, then reload this one.\n",
                      "text/plain");
      return;
    }
    auto cursor = std::make_shared<std::uint64_t>(seen);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, cursor](std::size_t, httplib::DataSink& sink) {
          const auto messages = hub_.after(*cursor, kKeepAlive, stopping_);
          if (stopping_) {
            sink.done();
            return false;
          }
          std::string text = messages.empty() ? ": idle\n\n" : "";
          for (const LiveMessage& message : messages) {
            text += "id: " + std::to_string(message.sequence) + "\ndata: " + message.json + "\n\n";
            *cursor = message.sequence;
          }
          return sink.write(text.data(), text.size());
        },
        [this](bool) { --event_streams_; });  // when the response ends, however it ends
  });
}

}  // namespace quarvel::view
