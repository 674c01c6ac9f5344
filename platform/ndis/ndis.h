// Everything of the NDIS layer that miniport code uses, in one include.
#pragma once

#include "platform/kernel/kernel.h"
#include "platform/ndis/characteristics.h"
#include "platform/ndis/configuration.h"
#include "platform/ndis/events.h"
#include "platform/ndis/indications.h"
#include "platform/ndis/memory.h"
#include "platform/ndis/miniport.h"
#include "platform/ndis/ndis_status.h"
#include "platform/ndis/ndis_types.h"
#include "platform/ndis/packets.h"
#include "platform/ndis/pools.h"
