// The dashboard's server on 127.0.0.1: status, exports, and the event stream a browser reads.
#include "live/live_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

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

  // A browser that reconnects gets only what it has not seen.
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
  const auto state = client.Get("/status");
  ASSERT_TRUE(state);
  EXPECT_EQ(nlohmann::json::parse(state->body)["records"], 14);
  EXPECT_EQ(client.Get("/nothing-here")->status, 404);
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

TEST(LiveServer, SaysWhenThePortIsTaken) {
  LiveHub hub("test stream");
  LiveServer first(hub, 0);
  EXPECT_THROW(LiveServer(hub, static_cast<std::uint16_t>(first.port())), std::runtime_error);
}

}  // namespace
}  // namespace quarvel::view
