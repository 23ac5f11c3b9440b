#include "platform/doubles/fake_clock.h"
