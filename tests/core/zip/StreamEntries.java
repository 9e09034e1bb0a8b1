// Reads a ZIP archive from standard input as a stream, with Java's own
// java.util.zip.ZipInputStream, and prints each entry once read whole:
// "entry", name, size and CRC-32, separated by tabs. A failure ends it with
// an exception and a status other than 0.
// Run as: java StreamEntries.java < archive.zip
import java.io.BufferedInputStream;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.zip.CRC32;
import java.util.zip.ZipEntry;
import java.util.zip.ZipInputStream;

public class StreamEntries {
  public static void main(String[] args) throws IOException {
    PrintStream out = new PrintStream(new FileOutputStream(FileDescriptor.out), true, StandardCharsets.UTF_8);
    try (ZipInputStream zip = new ZipInputStream(new BufferedInputStream(System.in), StandardCharsets.UTF_8)) {
      byte[] buffer = new byte[1 << 16];
      for (ZipEntry entry; (entry = zip.getNextEntry()) != null; ) {
        CRC32 crc = new CRC32();
        long size = 0;
        for (int n; (n = zip.read(buffer)) > 0; ) {
          crc.update(buffer, 0, n);
          size += n;
        }
        out.println("entry\t" + entry.getName() + "\t" + size + "\t" + crc.getValue());
      }
    }
  }
}
