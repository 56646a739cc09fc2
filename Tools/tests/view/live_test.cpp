// The dashboard's server on 127.0.0.1: status, exports, and the event stream a browser reads.
#include "live/live_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include <cerrno>
#include <chrono>

#include "live/web_assets.h"
#include "parse_all.h"
#include "stream_builder.h"

namespace quarvel::view {
namespace {

// Publishes a stream to the hub as the live command does, with the phase after each event.
void publish(LiveHub& hub, const std::string& bytes) {
  stream::StreamParser parser;
  parser.feed(bytes, [&](const stream::StreamEvent& event) { hub.publish(event, parser.phase()); });
}

// The first batch of messages an event stream sends, as JSON objects.
std::vector<nlohmann::json> first_events(int port, const std::string& last_event_id = "") {
  httplib::Client client("127.0.0.1", port);
  httplib::Headers headers;
  if (!last_event_id.empty()) {
    headers.emplace("Last-Event-ID", last_event_id);
  }
  std::string text;
  client.Get("/events", headers, [&](const char* data, std::size_t length) {
    text.append(data, length);
    return text.find("\"kind\":\"status\"") == std::string::npos;  // stop after the status
  });
  std::vector<nlohmann::json> events;
  for (std::size_t at = text.find("data: "); at != std::string::npos;
       at = text.find("data: ", at + 1)) {
    events.push_back(nlohmann::json::parse(text.substr(at + 6, text.find('\n', at) - at - 6)));
  }
  return events;
}

// A raw TCP connection to the server on 127.0.0.1, each receive bounded by a timeout.
class Connection {
 public:
  static constexpr std::chrono::seconds kReceiveTimeout{20};

  explicit Connection(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const timeval timeout{kReceiveTimeout.count(), 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() { close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool send_text(const std::string& text) const {
    return connected_ &&
           send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Receives until `end` has arrived; with an empty `end`, until the server closes. Returns
  // nothing if the receive timed out first.
  std::optional<std::string> receive_until(const std::string& end) const {
    std::string text;
    char buffer[4096];
    while (end.empty() || text.find(end) == std::string::npos) {
      const ssize_t count = recv(fd_, buffer, sizeof buffer, 0);
      if (count > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno == ECONNRESET) {
        return end.empty() ? std::optional(text) : std::nullopt;
      } else {
        return std::nullopt;
      }
    }
    return text;
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST(LiveServer, ServesTheRetainedRecordsAndTheStatus) {
  LiveHub hub("test stream");
  std::string bytes = stream::testing::typical_stream(3).bytes;
  bytes[20] = 'x';  // learning record 1 is lost
  publish(hub, bytes);
  LiveServer server(hub, 0);
  ASSERT_GT(server.port(), 0);

  const auto events = first_events(server.port());
  ASSERT_EQ(events.size(), 1U + 15U);  // a violation, 14 records, the status
  EXPECT_EQ(events[0]["kind"], "greeting");
  EXPECT_EQ(events[1]["kind"], "violation");
  EXPECT_EQ(events[1]["offset"], 20);
  EXPECT_EQ(events[2]["kind"], "learning");
  EXPECT_EQ(events[2]["index"], 2);
  const auto& status = events.back();
  EXPECT_EQ(status["kind"], "status");
  EXPECT_EQ(status["phase"], "detecting, cycle 3");
  EXPECT_EQ(status["violations"], 1);
  EXPECT_EQ(status["ended"], false);

  // A browser that reconnects gets only what it has not seen. An id the server did not give is
  // read as none: everything retained.
  for (const std::string id : {"-5", "abc", "14x", "99999", "18446744073709551616"}) {
    EXPECT_EQ(first_events(server.port(), id).size(), events.size()) << id;
  }
  const auto rest = first_events(server.port(), "14");
  ASSERT_EQ(rest.size(), 2U);
  EXPECT_EQ(rest[0]["kind"], "detection");
  EXPECT_EQ(rest[0]["index"], 3);

  httplib::Client client("127.0.0.1", server.port());
  const auto csv = client.Get("/export.csv");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->status, 200);
  EXPECT_EQ(std::count(csv->body.begin(), csv->body.end(), '\n'), 1 + 14);
  const auto json = client.Get("/export.json");
  ASSERT_TRUE(json);
  EXPECT_EQ(nlohmann::json::parse(json->body).size(), 14U);
  // The exports stop at the Nyquist bin, as quarvel-view export does, unless the page's mirror
  // switch asks for all bins; the event stream always carries all of them.
  EXPECT_EQ(nlohmann::json::parse(json->body).at(1)["values"].size(), 129U);
  const auto all = client.Get("/export.json?bins=all");
  ASSERT_TRUE(all);
  EXPECT_EQ(nlohmann::json::parse(all->body).at(1)["values"].size(), 256U);
  EXPECT_EQ(events[2]["values"].size(), 256U);
  EXPECT_EQ(csv->body.substr(0, csv->body.find('\n')).substr(csv->body.find(",v128")),
            ",v128,text");
  const auto state = client.Get("/status");
  ASSERT_TRUE(state);
  EXPECT_EQ(nlohmann::json::parse(state->body)["records"], 14);
  EXPECT_EQ(client.Get("/nothing-here")->status, 404);
}

TEST(LiveHub, GivesThePageTheSampleRateOnlyWhenKnown) {
  EXPECT_EQ(nlohmann::json::parse(LiveHub("test stream", 229.177).status())["sample_rate"],
            229.177);
  EXPECT_FALSE(nlohmann::json::parse(LiveHub("test stream").status()).contains("sample_rate"));
}

TEST(LiveServer, ServesTheBundledPage) {
  if (web_assets().empty()) {
    GTEST_SKIP() << "built without npm, so without the dashboard";
  }
  LiveHub hub("test stream");
  LiveServer server(hub, 0);
  httplib::Client client("127.0.0.1", server.port());
  const auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("<script src=\"/app.js\">"), std::string::npos);
  const auto script = client.Get("/app.js");
  ASSERT_TRUE(script);
  EXPECT_GT(script->body.size(), 10000U);  // the chart library is in the bundle
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
}

TEST(LiveHub, StartsARunAfreshAtAGreetingAndKeepsOnlyTheLatestDetections) {
  LiveHub hub("test stream");
  const std::string run = stream::testing::typical_stream(2).bytes;
  publish(hub, run + run);
  const auto records = hub.records();
  ASSERT_EQ(records.size(), 14U);  // the second run only
  EXPECT_EQ(stream::position_of(records.front()).offset, run.size());

  std::string detections;
  for (std::size_t n = 0; n < LiveHub::kDetectionsKept + 5; ++n) {
    detections += stream::testing::detection_record(stream::testing::spectrum(7), 1.0f, 2.0f);
  }
  publish(hub, detections);
  EXPECT_EQ(hub.records().size(), 12U + LiveHub::kDetectionsKept);
}

// Open event streams, idle connections and requests sent too slowly take no thread from the
// page and /status: streams past the limit are refused, the others are closed after a while.
TEST(LiveServer, AnswersTheStatusWhileManyStreamsAndIdleConnectionsAreOpen) {
  LiveHub hub("test stream");
  publish(hub, stream::testing::typical_stream(2).bytes);
  LiveServer server(hub, 0);
  constexpr int kStreams = 100;
  constexpr int kIdle = 20;

  std::vector<std::unique_ptr<Connection>> idle;
  std::vector<std::unique_ptr<Connection>> slow;
  for (int n = 0; n < kIdle; ++n) {
    idle.push_back(std::make_unique<Connection>(server.port()));
    slow.push_back(std::make_unique<Connection>(server.port()));
    ASSERT_TRUE(slow.back()->send_text("GET /status HT"));  // and never the rest
  }
  std::vector<std::unique_ptr<Connection>> streams;
  for (int n = 0; n < kStreams; ++n) {
    streams.push_back(std::make_unique<Connection>(server.port()));
    ASSERT_TRUE(streams.back()->send_text("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  }

  httplib::Client client("127.0.0.1", server.port());
  client.set_connection_timeout(Connection::kReceiveTimeout);
  client.set_read_timeout(Connection::kReceiveTimeout);
  const auto status = client.Get("/status");
  ASSERT_TRUE(status) << httplib::to_string(status.error());
  EXPECT_EQ(status->status, 200);
  EXPECT_EQ(nlohmann::json::parse(status->body)["records"], 14);

  int served = 0;
  for (const auto& stream : streams) {
    const auto head = stream->receive_until("\r\n\r\n");
    ASSERT_TRUE(head);
    if (head->rfind("HTTP/1.1 200 ", 0) == 0) {
      ++served;
      continue;
    }
    EXPECT_EQ(head->rfind("HTTP/1.1 503 ", 0), 0U) << *head;
    const auto rest = stream->receive_until("");  // the server closes a refused connection
    ASSERT_TRUE(rest) << *head;
    const std::string response = *head + *rest;
    EXPECT_EQ(response.substr(response.find("\r\n\r\n") + 4),
              "The dashboard already has " + std::to_string(LiveServer::kEventStreamsMax) +
                  " event streams open; close a dashboard tab, then reload this one.\n");
  }
  EXPECT_EQ(served, LiveServer::kEventStreamsMax);

  for (const auto* group : {&idle, &slow}) {
    for (const auto& connection : *group) {
      const auto rest = connection->receive_until("");
      ASSERT_TRUE(rest) << "a connection that sent no whole request is still open";
      EXPECT_EQ(rest->find("200"), std::string::npos) << *rest;
    }
  }
}

// Hundreds of clients that send their request a byte at a time, each byte in time for the read
// timeout but the headers never whole: the server closes them at the header deadline, and the
// page's /status is answered meanwhile (without the deadline they would hold every thread for as
// long as they trickle, and /status would wait past the client's time-out).
TEST(LiveServer, AnswersTheStatusWhileHundredsOfRequestsTrickleIn) {
  LiveHub hub("test stream");
  publish(hub, stream::testing::typical_stream(1).bytes);
  LiveServer server(hub, 0);
  constexpr int kTricklers = 300;
  std::vector<std::unique_ptr<Connection>> tricklers;
  for (int n = 0; n < kTricklers; ++n) {
    tricklers.push_back(std::make_unique<Connection>(server.port()));
    ASSERT_TRUE(tricklers.back()->send_text("GET /status HTTP/1.1\r\nX-Slow: "));
  }
  // Sends a byte on each connection every 200 ms until it goes out of scope.
  struct Trickle {
    explicit Trickle(const std::vector<std::unique_ptr<Connection>>& connections)
        : thread([this, &connections] {
            while (!stop) {
              for (const auto& connection : connections) {
                connection->send_text("x");  // fails once the server has closed it
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
          }) {}
    ~Trickle() {
      stop = true;
      thread.join();
    }
    std::atomic<bool> stop{false};
    std::thread thread;
  } trickle(tricklers);

  httplib::Client client("127.0.0.1", server.port());
  client.set_connection_timeout(Connection::kReceiveTimeout);
  client.set_read_timeout(Connection::kReceiveTimeout);
  const auto status = client.Get("/status");
  ASSERT_TRUE(status) << httplib::to_string(status.error());
  EXPECT_EQ(status->status, 200);
  for (const auto& connection : tricklers) {
    const auto rest = connection->receive_until("");
    ASSERT_TRUE(rest) << "a trickling request is still open";
    EXPECT_EQ(rest->find("200"), std::string::npos) << *rest;
  }
}

TEST(LiveServer, SaysWhenThePortIsTaken) {
  LiveHub hub("test stream");
  LiveServer first(hub, 0);
  EXPECT_THROW(LiveServer(hub, static_cast<std::uint16_t>(first.port())), std::runtime_error);
}

}  // namespace
}  // namespace quarvel::view
