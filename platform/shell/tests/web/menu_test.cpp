#include "web_test.hpp"
