/*
 * Starts the fake service before making the centre and drops the centre first in teardown;
 * make_centre passes the identifier both as the program's id and as its desktop entry.
 */
#include "desktop_fixture.hpp"

#include "platform/notifications/desktop.hpp"

namespace kelmora::test {

void DesktopCentreTest::SetUp() {
    auto started = service.start();
    ASSERT_TRUE(started) << started.error().message;
    centre = make_centre();
}

void DesktopCentreTest::TearDown() {
    centre.reset();
}

std::shared_ptr<platform::notifications::Centre> DesktopCentreTest::make_centre() const {
    return platform::notifications::make_desktop_centre(
        {identifier, app_name_, data_dir, bus.address(), icon, identifier});
}

} // namespace kelmora::test
