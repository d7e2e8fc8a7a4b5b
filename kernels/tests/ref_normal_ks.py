"""Kolmogorov-Smirnov test of float32 deviates against a normal distribution.

Usage: ref_normal_ks.py file mean sd
  file: raw little-endian float32 values. Prints the test's p-value.
"""
import sys

import numpy as np
from scipy import stats

x = np.fromfile(sys.argv[1], dtype="<f4").astype(np.float64)
print(stats.kstest(x, "norm", args=(float(sys.argv[2]), float(sys.argv[3]))).pvalue)
