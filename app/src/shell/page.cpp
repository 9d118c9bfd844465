#include "shell/page.hpp"
