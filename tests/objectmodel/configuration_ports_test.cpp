#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <barrier>
#include <memory>
#include <new>
#include <thread>

#include "objectmodel/configuration_ports.h"
#include "tests/support/test_configuration.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_ports.h"

namespace configuration_ports_test {

// One place for every environment of a test, so that each new one takes the address of
// the one before it: what a thread remembers of the last must never answer for the next.
class SameAddress {
 public:
  template <typename T>
  T* make() {
    static_assert(sizeof(T) <= sizeof(storage_) && alignof(T) <= alignof(std::max_align_t));
    T* made = ::new (storage_) T;
    destroy_ = [](void* at) { static_cast<T*>(at)->~T(); };
    return made;
  }
  void destroy() {
    if (destroy_ != nullptr) destroy_(storage_);
    destroy_ = nullptr;
  }
  ~SameAddress() { destroy(); }

 private:
  alignas(std::max_align_t) unsigned char storage_[sizeof(zebtest::TestConfiguration) + sizeof(zebtest::TestEnvironment)];
  void (*destroy_)(void*) = nullptr;
};

TEST(ConfigurationPortsTest, EachEnvironmentAtTheSameAddressIsFoundAsWhatItIs) {
  SameAddress place;
  EXPECT_EQ(CMConfigurationPorts::current(), nullptr);

  zebtest::TestConfiguration* first = place.make<zebtest::TestConfiguration>();
  EXPECT_EQ(CMConfigurationPorts::current(), first);
  EXPECT_EQ(CMConfigurationPorts::current(), first);  // the second answer comes from memory
  place.destroy();
  EXPECT_EQ(CMConfigurationPorts::current(), nullptr);

  // Only an environment, at the address the configuration had: no configuration.
  place.make<zebtest::TestEnvironment>();
  EXPECT_EQ(CMConfigurationPorts::current(), nullptr);
  place.destroy();

  zebtest::TestConfiguration* second = place.make<zebtest::TestConfiguration>();
  EXPECT_EQ(CMConfigurationPorts::current(), second);
  place.destroy();
}

TEST(ConfigurationPortsTest, AThreadThatFoundAConfigurationSeesItGoAndItsSuccessorCome) {
  SameAddress place;
  std::barrier step(2);
  CMConfigurationPorts* seen[3] = {};
  std::thread reader([&] {
    for (CMConfigurationPorts*& answer : seen) {
      step.arrive_and_wait();  // the main thread has changed the environment
      answer = CMConfigurationPorts::current();
      step.arrive_and_wait();
    }
  });

  zebtest::TestConfiguration* first = place.make<zebtest::TestConfiguration>();
  step.arrive_and_wait();
  step.arrive_and_wait();
  place.destroy();
  place.make<zebtest::TestEnvironment>();
  step.arrive_and_wait();
  step.arrive_and_wait();
  place.destroy();
  zebtest::TestConfiguration* second = place.make<zebtest::TestConfiguration>();
  step.arrive_and_wait();
  step.arrive_and_wait();
  reader.join();

  EXPECT_EQ(seen[0], first);
  EXPECT_EQ(seen[1], nullptr);
  EXPECT_EQ(seen[2], second);
}

// Item tests build only the roles they use: a role asked for and not built must fail the
// test by name, and still answer so that the code under test does not crash.
TEST(ConfigurationPortsTest, TestPortsAnswerTheRolesBuiltAndFailTheTestForAnother) {
  zebtest::TestPorts ports;
  zebtest::FakeDirectory& directory = ports.buildDirectory();
  EXPECT_EQ(&ports.directory(), &directory);
  EXPECT_EQ(&ports.buildDirectory(), &directory);
  // The item factory registers in the directory built before it.
  EXPECT_EQ(&ports.items(), &ports.buildItems());

  CMApplicationPort* answered = nullptr;
  EXPECT_NONFATAL_FAILURE(answered = &ports.applications(), "the application role, which the test did not build");
  EXPECT_EQ(answered, &ports.buildApplications());
  EXPECT_EQ(answered->getApplicationName(1), nullptr);
}

// A test's own background fake plays the role; one given after the role was built is
// refused by name and the built one stays.
TEST(ConfigurationPortsTest, TestPortsTakeTheTestsOwnBackgroundFakeOnlyBeforeTheRoleIsBuilt) {
  zebtest::TestPorts ports;
  auto own = std::make_unique<zebtest::FakeBackground>();
  zebtest::FakeBackground* given = own.get();
  EXPECT_EQ(&ports.buildBackground(std::move(own)), given);
  EXPECT_EQ(&ports.background(), given);
  EXPECT_EQ(&ports.buildBackground(), given);

  zebtest::FakeBackground* kept = nullptr;
  EXPECT_NONFATAL_FAILURE(kept = &ports.buildBackground(std::make_unique<zebtest::FakeBackground>()),
                          "the background role was built before the test's own fake");
  EXPECT_EQ(kept, given);
}

}  // namespace configuration_ports_test
