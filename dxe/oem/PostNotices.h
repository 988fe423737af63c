// The platform's POST notices.
#pragma once

// The no-boot-device notice, shown before the boot flow's error loop.
void ShowNoBootDeviceNotice();
