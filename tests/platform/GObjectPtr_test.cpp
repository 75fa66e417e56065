#include "platform/GObjectPtr.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

// The handle gives back exactly the reference it holds: an adopted object goes with the handle,
// a referenced one outlives it with its owner's reference.
TEST(GObjectPtr, DropsTheReferenceItHolds) {
    GCancellable* adopted = g_cancellable_new();
    g_object_add_weak_pointer(G_OBJECT(adopted), reinterpret_cast<gpointer*>(&adopted));
    { const auto held = adoptGObject(adopted); }
    EXPECT_EQ(adopted, nullptr);

    GCancellable* owned = g_cancellable_new();
    g_object_add_weak_pointer(G_OBJECT(owned), reinterpret_cast<gpointer*>(&owned));
    {
        auto first = refGObject(owned);
        auto moved = std::move(first);
        EXPECT_EQ(moved.get(), owned);
    }
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(G_OBJECT(owned)->ref_count, 1u);
    g_object_unref(owned);
    EXPECT_EQ(owned, nullptr);
    EXPECT_FALSE(refGObject<GCancellable>(nullptr));
}

TEST(GErrorPtr, HoldsTheErrorACallReports) {
    GErrorPtr error;
    gchar* contents = nullptr;
    EXPECT_FALSE(error);
    EXPECT_EQ(error.message(), "");
    EXPECT_FALSE(g_file_get_contents("/nonexistent/qv-no-file", &contents, nullptr, error.out()));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error.matches(G_FILE_ERROR, G_FILE_ERROR_NOENT));
    EXPECT_NE(error.message().find("qv-no-file"), std::string::npos);
    // A second call through the same handle replaces the first error.
    EXPECT_TRUE(g_file_get_contents("/proc/self/stat", &contents, nullptr, error.out()));
    EXPECT_FALSE(error);
    g_free(contents);
}

}  // namespace
}  // namespace qv
