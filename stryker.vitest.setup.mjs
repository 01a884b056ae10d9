// fast-check in the mutation run: a property that fails reports its first
// counterexample instead of shrinking it. A mutant needs one failure to count
// as killed, and shrinking a model history takes far longer than finding it.
import fc from 'fast-check';

const installed = (globalThis.__mutationRunFastCheck ??= new WeakSet());
if (!installed.has(fc.installGlobalPlugin)) {
  installed.add(fc.installGlobalPlugin);
  fc.installGlobalPlugin(() => {
    let failed = false;
    return {
      decorateRun: (run) => async (value) => {
        // Interrupting ends the run at once, with the failure already found.
        if (failed) return new fc.PreconditionFailure(true);
        const out = await run(value);
        if (out !== null && typeof out === 'object' && !fc.PreconditionFailure.isFailure(out)) failed = true;
        return out;
      },
    };
  });
}
