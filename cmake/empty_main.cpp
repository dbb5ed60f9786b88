// An empty program: linked with one layer of korlib whole, it fails to link
// when that layer calls into a layer above it.
int main() { return 0; }
