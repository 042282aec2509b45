// A child for the harness's own tests: starts N threads that all live for
// MS milliseconds, then ends. Usage: threads_probe N MS
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int n = std::atoi(argv[1]);
  const auto life = std::chrono::milliseconds(std::atoi(argv[2]));
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back([life] { std::this_thread::sleep_for(life); });
  for (auto& t : threads) t.join();
  return 0;
}
