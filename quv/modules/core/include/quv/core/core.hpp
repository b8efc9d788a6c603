// Everything of the matrix core: element types, the matrix, proxies, expressions, iteration.
#pragma once

#include "quv/base/types.hpp"
#include "quv/core/arithm.hpp"
#include "quv/core/arr.hpp"
#include "quv/core/iterator.hpp"
#include "quv/core/lapack.hpp"
#include "quv/core/mat.hpp"
#include "quv/core/matexpr.hpp"
#include "quv/core/matmul.hpp"
#include "quv/core/matutil.hpp"
#include "quv/core/stat.hpp"
#include "quv/core/termcriteria.hpp"
#include "quv/core/colors.hpp"
#include "quv/core/convert.hpp"
#include "quv/core/copy.hpp"
#include "quv/core/drawing.hpp"
