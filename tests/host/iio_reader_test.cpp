// SPDX-License-Identifier: GPL-3.0-or-later
#include "motion/iio_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fake_sysfs.h"
#include "motion/motion_feed.h"

namespace fs = std::filesystem;
using vornix::Accelerometer;
using vornix::parseSysfsNumber;

using vornix::testing::FakeSysfs;

// At most one trailing newline is allowed, and the rest must be a finite decimal number. Leading
// blanks, a plus sign, hex, a decimal comma, "nan" and "inf" are refused, although strtod would
// take several of them; "1e999" overflows a double and gives nothing too.
TEST(IioReader, ParsesSysfsNumbersStrictly) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"512\n", 512},
      {"-1024\n", -1024},
      {"0.009576806\n", 0.009576806},
      {"12", 12},
      {"-0.5", -0.5},
      {"1e-3\n", 0.001},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"abc\n", std::nullopt},
      {"12abc", std::nullopt},
      {" 12", std::nullopt},
      {"12 \n", std::nullopt},
      {"12\n\n", std::nullopt},
      {"+12", std::nullopt},
      {"nan\n", std::nullopt},
      {"inf", std::nullopt},
      {"1e999", std::nullopt},
      {"0x10", std::nullopt},
      {"1,5", std::nullopt},
      {"-", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parseSysfsNumber(text), expected) << '"' << text << '"';
  }
}

TEST(IioReader, ConvertsRawValuesWithScaleAndOffset) {
  FakeSysfs sysfs;
  // A light sensor and a device with only two axes come first and are passed over.
  sysfs.device("iio:device0", {{"in_illuminance_raw", "40\n"}});
  // Lacks in_accel_z_raw, so it does not qualify.
  sysfs.device("iio:device1", {{"in_accel_x_raw", "1\n"}, {"in_accel_y_raw", "1\n"}});
  // The shared scale and offset serve x and y, while z has its own pair, which takes precedence
  // over the shared one.
  sysfs.device("iio:device2", {{"in_accel_x_raw", "100\n"},
                               {"in_accel_y_raw", "-50\n"},
                               {"in_accel_z_raw", "1000\n"},
                               {"in_accel_scale", "0.0098\n"},
                               {"in_accel_offset", "4\n"},
                               {"in_accel_z_scale", "0.00981\n"},
                               {"in_accel_z_offset", "-2\n"}});
  // This device qualifies as well, but its index is higher, so device2 must win.
  sysfs.device(
      "iio:device3",
      {{"in_accel_x_input", "0\n"}, {"in_accel_y_input", "0\n"}, {"in_accel_z_input", "0\n"}});

  const auto accelerometer = Accelerometer::find(sysfs.root());
  ASSERT_TRUE(accelerometer);
  EXPECT_EQ(accelerometer->device(), sysfs.root() / "iio:device2");
  const auto reading = accelerometer->read();
  ASSERT_TRUE(reading);
  // The offset is added before scaling: (100 + 4) * 0.0098 = 1.0192. Scaling first would give 0.98
  // + 4 = 4.98.
  EXPECT_DOUBLE_EQ(reading->x, (100 + 4) * 0.0098);
  EXPECT_DOUBLE_EQ(reading->y, (-50 + 4) * 0.0098);
  EXPECT_DOUBLE_EQ(reading->z, (1000 - 2) * 0.00981);

  // Values are read afresh every time.
  sysfs.write("iio:device2", "in_accel_x_raw", "-4\n");
  // The offset of 4 cancels the new raw value of -4. The scale and offset files are unchanged.
  EXPECT_DOUBLE_EQ(accelerometer->read()->x, 0);
}

// When an axis has an _input file, that value is used without scale or offset, even with a raw
// file beside it: x is 0.25, not 999 * 2 = 1998.
TEST(IioReader, TakesProcessedValuesAsTheyAre) {
  FakeSysfs sysfs;
  sysfs.device("iio:device10",
               {{"in_accel_x_raw", "7\n"}, {"in_accel_y_raw", "7\n"}, {"in_accel_z_raw", "7\n"}});
  // Index order, not name order: device2 comes before device10.
  sysfs.device("iio:device2", {{"in_accel_x_input", "0.25\n"},
                               {"in_accel_y_input", "-9.81\n"},
                               {"in_accel_z_input", "3\n"},
                               {"in_accel_x_raw", "999\n"},
                               {"in_accel_scale", "2\n"}});
  const auto accelerometer = Accelerometer::find(sysfs.root());
  ASSERT_TRUE(accelerometer);
  EXPECT_EQ(accelerometer->device(), sysfs.root() / "iio:device2");
  const auto reading = accelerometer->read();
  ASSERT_TRUE(reading);
  EXPECT_DOUBLE_EQ(reading->x, 0.25);
  EXPECT_DOUBLE_EQ(reading->y, -9.81);
  EXPECT_DOUBLE_EQ(reading->z, 3);
}

TEST(IioReader, FindsNothingWithoutAnAccelerometer) {
  FakeSysfs sysfs;
  // An empty root and a root that does not exist both give no device rather than an error.
  EXPECT_FALSE(Accelerometer::find(sysfs.root()));
  EXPECT_FALSE(Accelerometer::find(sysfs.root() / "absent"));
  sysfs.device("iio:device0", {{"in_accel_x_raw", "1\n"}, {"in_accel_z_raw", "1\n"}});
  // Three axes are not enough: this name lacks the "iio:device" prefix, and the next one has no
  // number after it.
  sysfs.device("trigger0",
               {{"in_accel_x_raw", "1\n"}, {"in_accel_y_raw", "1\n"}, {"in_accel_z_raw", "1\n"}});
  sysfs.device("iio:devicex",
               {{"in_accel_x_raw", "1\n"}, {"in_accel_y_raw", "1\n"}, {"in_accel_z_raw", "1\n"}});
  EXPECT_FALSE(Accelerometer::find(sysfs.root()));
}

TEST(IioReader, AMalformedOrVanishingAttributeGivesNoReading) {
  const std::map<std::string, std::string> device = {{"in_accel_x_raw", "10\n"},
                                                     {"in_accel_y_raw", "20\n"},
                                                     {"in_accel_z_raw", "30\n"},
                                                     {"in_accel_scale", "0.5\n"},
                                                     {"in_accel_offset", "0\n"}};
  // [attribute, new text or nothing to remove it]
  const std::pair<const char*, std::optional<std::string>> faults[] = {
      {"in_accel_y_raw", std::nullopt},
      {"in_accel_z_raw", "thirty\n"},
      {"in_accel_x_raw", ""},
      {"in_accel_scale", "0.5 m/s2\n"},
      {"in_accel_scale", std::nullopt},
      {"in_accel_offset", "nan\n"},
      {"in_accel_x_raw", std::string(100, '1')},
  };
  // A fresh tree per row keeps one fault from hiding another. The fault comes after find() and one
  // good read, so it is read() that has to notice it. A scale removed at this point voids the
  // reading, unlike one that was absent from the start. The hundred ones would still fit a double,
  // so overflow is not what refuses them.
  for (const auto& [attribute, text] : faults) {
    FakeSysfs sysfs;
    sysfs.device("iio:device0", device);
    const auto accelerometer = Accelerometer::find(sysfs.root());
    ASSERT_TRUE(accelerometer);
    ASSERT_TRUE(accelerometer->read());
    if (text) {
      sysfs.write("iio:device0", attribute, *text);
    } else {
      sysfs.remove("iio:device0", attribute);
    }
    EXPECT_FALSE(accelerometer->read()) << attribute << " = " << text.value_or("(removed)");
  }
}

// A missing scale counts as 1 and a missing offset as 0, axis by axis: y has its own scale and
// gives -2 * 3 = -6, while x and z pass unchanged.
TEST(IioReader, WithoutScaleOrOffsetRawValuesAreTakenAsMetresPerSecondSquared) {
  FakeSysfs sysfs;
  sysfs.device("iio:device0", {{"in_accel_x_raw", "1.5\n"},
                               {"in_accel_y_raw", "-2\n"},
                               {"in_accel_z_raw", "9.81\n"},
                               {"in_accel_y_scale", "3\n"}});
  const auto reading = Accelerometer::find(sysfs.root())->read();
  ASSERT_TRUE(reading);
  EXPECT_DOUBLE_EQ(reading->x, 1.5);
  EXPECT_DOUBLE_EQ(reading->y, -6);
  EXPECT_DOUBLE_EQ(reading->z, 9.81);
}

// The numbers are written in short form, so 0.25 does not gain trailing zeros; 1e-07 is a valid
// number literal in JavaScript. The second argument ends up as the interval.
TEST(MotionBridge, DispatchScriptCarriesTheReadingInPlainNumbers) {
  EXPECT_EQ(vornix::deviceMotionDispatchScript({0.25, -9.81, 1e-7}, 16),
            "window.dispatchEvent(new DeviceMotionEvent('devicemotion',"
            "{accelerationIncludingGravity:{x:0.25,y:-9.81,z:1e-07},interval:16}));");
}
