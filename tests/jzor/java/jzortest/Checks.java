package jzortest;

import java.util.ArrayList;
import java.util.List;

/** A minimal runner: named groups of checks, totals at the end. */
final class Checks {
    interface Group {
        void run() throws Exception;
    }

    private int passed;
    private final List<String> failures = new ArrayList<>();
    private String group = "";

    synchronized void that(boolean condition, String what) {
        if (condition) {
            ++passed;
        } else {
            failures.add(group + ": " + what);
        }
    }

    void equal(Object expected, Object actual, String what) {
        that(java.util.Objects.equals(expected, actual), what + " (expected " + expected + ", got " + actual + ")");
    }

    /** The call throws NullPointerException with exactly that text. */
    void throwsNull(String expected, Runnable call) {
        String thrown = "nothing";
        try {
            call.run();
        } catch (NullPointerException e) {
            thrown = e.getMessage();
        }
        equal(expected, thrown, "exception text");
    }

    void run(String name, Group body) {
        group = name;
        try {
            body.run();
        } catch (Throwable t) {
            that(false, "threw " + t);
        }
    }

    /** Prints the totals; the process's exit code. */
    int finish() {
        for (String failure : failures) {
            System.out.println("FAILED " + failure);
        }
        System.out.println("jzor java checks: " + passed + " passed, " + failures.size() + " failed");
        return failures.isEmpty() ? 0 : 1;
    }
}
