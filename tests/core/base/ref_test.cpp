/*
 * Tests Ref over a RefCounted object. Copies add a count, reset drops one, and the destructor runs
 * only when the last reference goes; Counted records that by bumping the caller's deaths counter.
 */
#include "core/base/ref.h"

#include <gtest/gtest.h>

namespace mirelon::core {
namespace {

struct Counted final : RefCounted<Counted> {
  explicit Counted(int* deaths) : deaths(deaths) {}
  ~Counted() { ++*deaths; }
  int* deaths;
};

TEST(Ref, LastReleaseFrees) {
  int deaths = 0;
  {
    auto a = make_ref<Counted>(&deaths);
    auto b = a;
    EXPECT_EQ(a->ref_count_for_testing(), 2u);
    a.reset();
    EXPECT_EQ(deaths, 0);
  }
  EXPECT_EQ(deaths, 1);
}

TEST(Ref, ReleaseAndAdoptCarryOneReference) {
  int deaths = 0;
  auto a = make_ref<Counted>(&deaths);
  // The temporary copy's release leaves the count at 2 with no owning Ref for the extra reference.
  // adopt takes that reference over without adding one, so the count reads 1 once a is reset.
  Counted* raw = Ref<Counted>(a).release();  // one more reference, now raw
  EXPECT_EQ(a->ref_count_for_testing(), 2u);
  a.reset();
  EXPECT_EQ(deaths, 0);
  auto back = Ref<Counted>::adopt(raw);
  EXPECT_EQ(back->ref_count_for_testing(), 1u);
  back.reset();
  EXPECT_EQ(deaths, 1);
}

}  // namespace
}  // namespace mirelon::core
