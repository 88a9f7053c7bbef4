// g++'s comparison tracing also reports floating-point comparisons, which libFuzzer's runtime has
// no hooks for; they carry no useful feedback for these readers, so they are dropped.
extern "C" {
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
