/*
 * Checks StateRegistry's manage and get contract. A state is stored under its exact type and found
 * again with or without const, but never through a derived type. A second registration of the same
 * type leaves the first in place. get hands back shared ownership, so a copy taken from it keeps
 * the object alive after the registry is destroyed.
 */
#include "shell/api/state_registry.h"

#include <gtest/gtest.h>

#include <memory>

namespace mirelon::shell {
namespace {

struct Engine {
  int id = 0;
};
struct Uploads {};
struct DerivedEngine : Engine {};

TEST(StateRegistry, LooksStatesUpByTheirExactType) {
  StateRegistry states;
  EXPECT_EQ(states.get<Engine>(), nullptr);

  auto engine = std::make_shared<Engine>(Engine{1});
  EXPECT_TRUE(states.manage(engine));
  EXPECT_EQ(states.get<Engine>(), engine);
  EXPECT_EQ(states.get<const Engine>(), engine);
  EXPECT_EQ(states.get<Uploads>(), nullptr);
  EXPECT_EQ(states.get<DerivedEngine>(), nullptr);  // no lookup through base classes
}

TEST(StateRegistry, TheFirstRegistrationOfATypeStays) {
  StateRegistry states;
  auto first = std::make_shared<Engine>(Engine{1});
  EXPECT_TRUE(states.manage(first));
  EXPECT_FALSE(states.manage(std::make_shared<Engine>(Engine{2})));
  // A null shared_ptr is refused as well and leaves Uploads unregistered, as the lookup below
  // shows.
  EXPECT_FALSE(states.manage(std::shared_ptr<Uploads>()));
  EXPECT_EQ(states.get<Engine>()->id, 1);
  EXPECT_EQ(states.get<Uploads>(), nullptr);
}

TEST(StateRegistry, ALookedUpStateOutlivesTheRegistry) {
  std::shared_ptr<Engine> kept;
  std::weak_ptr<Engine> watch;
  {
    StateRegistry states;
    auto engine = std::make_shared<Engine>(Engine{3});
    watch = engine;
    ASSERT_TRUE(states.manage(std::move(engine)));
    kept = states.get<Engine>();  // what an asynchronous command keeps
  }
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(kept->id, 3);
  kept.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace mirelon::shell
