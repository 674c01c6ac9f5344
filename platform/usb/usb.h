// Everything of the USB driver interface that driver code uses, in one
// include: descriptors, URBs and the configuration helpers.
#pragma once

#include "platform/usb/urb.h"
#include "platform/usb/usb_descriptors.h"
#include "platform/usb/usbd_config.h"
