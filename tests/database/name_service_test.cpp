#include "database/name_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/framework_thread.h"

namespace {

std::vector<std::string> texts(const std::vector<CMConfigItemSignature>& signatures) {
  return std::vector<std::string>(signatures.begin(), signatures.end());
}

TEST(NameService, NotRunningAnswers6717) {
  CMNameService service;
  std::vector<CMConfigItemSignature> found;
  EXPECT_EQ(service.registerName("Q", "SYS", CMObjectType(4), CMResourceType(0), CMConfigItemSignature("A")),
            0x421A3Du);
  EXPECT_EQ(service.unregisterName("Q", "SYS", CMObjectType(4), CMResourceType(0)), 0x421A3Du);
  EXPECT_EQ(service.findSignatures(found, "Q", "SYS", CMObjectType(4), nullptr, 0), 0x421A3Du);
  EXPECT_EQ(service.isRunning(), 0);
}

TEST(NameService, EntriesByNameQualifierTypeAndResourceType) {
  CMNameService service;
  ASSERT_EQ(service.start(), 1);
  EXPECT_EQ(service.start(), 1);
  ASSERT_EQ(service.registerName("Q", "SYS", CMObjectType(4), CMResourceType(4097), CMConfigItemSignature("A")), 0u);
  service.registerName("Q", "SYS", CMObjectType(4), CMResourceType(4098), CMConfigItemSignature("B"));
  service.registerName("Q", "OTHER", CMObjectType(4), CMResourceType(4097), CMConfigItemSignature("C"));
  service.registerName("Q", "SYS", CMObjectType(3), CMResourceType(4097), CMConfigItemSignature("D"));
  service.registerName("QQ", "SYS", CMObjectType(4), CMResourceType(4097), CMConfigItemSignature("E"));
  // A second registration of an entry replaces its signature.
  service.registerName("Q", "SYS", CMObjectType(4), CMResourceType(4098), CMConfigItemSignature("B2"));

  const CMResourceType only4098[] = {CMResourceType(4098)};
  const CMResourceType both[] = {CMResourceType(4098), CMResourceType(4097)};
  struct Case {
    const char* label;
    const char* qualifier;
    int type;
    const CMResourceType* types;
    int count;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"any resource type", "SYS", 4, nullptr, 0, {"A", "B2"}},
      {"count 0 ignores the types", "SYS", 4, only4098, 0, {"A", "B2"}},
      {"one resource type", "SYS", 4, only4098, 1, {"B2"}},
      {"two resource types", "SYS", 4, both, 2, {"A", "B2"}},
      {"other qualifier", "OTHER", 4, nullptr, 0, {"C"}},
      {"other object type", "SYS", 3, nullptr, 0, {"D"}},
      {"unknown qualifier", "NONE", 4, nullptr, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<CMConfigItemSignature> found;
    ASSERT_EQ(service.findSignatures(found, "Q", c.qualifier, CMObjectType(c.type), c.types, c.count), 0u);
    EXPECT_EQ(texts(found), c.expected);
  }

  service.unregisterName("Q", "SYS", CMObjectType(4), CMResourceType(4097));
  std::vector<CMConfigItemSignature> found;
  ASSERT_EQ(service.findSignatures(found, "Q", "SYS", CMObjectType(4), nullptr, 0), 0u);
  EXPECT_EQ(texts(found), (std::vector<std::string>{"B2"}));
}

TEST(NameService, StopRefusesNewRequestsAndKeepsEntries) {
  CMNameService service;
  ASSERT_EQ(service.start(), 1);
  service.registerName("Q", "SYS", CMObjectType(4), CMResourceType(0), CMConfigItemSignature("A"));
  service.stop();
  EXPECT_EQ(service.isRunning(), 0);
  std::vector<CMConfigItemSignature> found;
  EXPECT_EQ(service.findSignatures(found, "Q", "SYS", CMObjectType(4), nullptr, 0), 0x421A3Du);
  ASSERT_EQ(service.start(), 1);
  ASSERT_EQ(service.findSignatures(found, "Q", "SYS", CMObjectType(4), nullptr, 0), 0u);
  EXPECT_EQ(texts(found), (std::vector<std::string>{"A"}));
}

TEST(NameService, SearchesSeeUpdatesQueuedBeforeThemFromManyThreads) {
  CMNameService service;
  ASSERT_EQ(service.start(), 1);
  constexpr int kThreads = 4;
  constexpr int kNames = 50;
  std::vector<std::unique_ptr<zebtest::FrameworkThread>> threads;
  std::vector<int> misses(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(std::make_unique<zebtest::FrameworkThread>([&, t] {
      const std::string qualifier = "SYS" + std::to_string(t);
      for (int i = 0; i < kNames; ++i) {
        const std::string name = "Q" + std::to_string(i);
        service.registerName(name.c_str(), qualifier.c_str(), CMObjectType(4), CMResourceType(0),
                             CMConfigItemSignature(name.c_str()));
        std::vector<CMConfigItemSignature> found;
        service.findSignatures(found, name.c_str(), qualifier.c_str(), CMObjectType(4), nullptr, 0);
        if (texts(found) != std::vector<std::string>{name}) ++misses[t];
      }
    }));
  }
  for (auto& thread : threads) thread->join();
  EXPECT_EQ(misses, std::vector<int>(kThreads, 0));
}

}  // namespace
