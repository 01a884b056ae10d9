import { useEffect, useRef, type ClipboardEvent, type KeyboardEvent } from 'react';

interface CodeInputsProps {
  length: number;
  value: string;
  onChange(value: string): void;
  disabled?: boolean;
  autoFocus?: boolean;
}

/**
 * One cell per digit. Several digits at once (typed, pasted or filled in by
 * the system) fill the cells from the first; a single digit fills its own
 * cell (or the first empty one before it) and moves on. Backspace in an
 * empty cell moves back.
 */
export function CodeInputs({ length, value, onChange, disabled, autoFocus }: CodeInputsProps) {
  const cells = useRef<(HTMLInputElement | null)[]>([]);
  const digits = Array.from({ length }, (_, i) => value[i] ?? '');

  useEffect(() => {
    if (autoFocus) cells.current[Math.min(value.length, length - 1)]?.focus();
    // Focus only when the cells appear.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [autoFocus, length]);

  const put = (at: number, typed: string) => {
    const incoming = typed.replace(/\D/g, '').slice(0, length);
    if (!incoming) return;
    if (incoming.length > 1) {
      onChange(incoming);
      cells.current[Math.min(incoming.length, length - 1)]?.focus();
      return;
    }
    const next = digits.slice();
    next[at] = incoming;
    const joined = next.join('').replace(/\D/g, '').slice(0, length);
    onChange(joined);
    cells.current[Math.min(at + 1, joined.length, length - 1)]?.focus();
  };

  const onKeyDown = (i: number) => (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== 'Backspace') return;
    if (digits[i]) {
      e.preventDefault();
      const next = digits.slice();
      next[i] = '';
      onChange(next.join(''));
    } else if (i > 0) {
      e.preventDefault();
      const next = digits.slice();
      next[i - 1] = '';
      onChange(next.join(''));
      cells.current[i - 1]?.focus();
    }
  };

  const onPaste = (i: number) => (e: ClipboardEvent<HTMLInputElement>) => {
    e.preventDefault();
    put(i, e.clipboardData.getData('text'));
  };

  return (
    <div className="code-cells" role="group" aria-label="Verification code">
      {digits.map((d, i) => (
        <input
          key={i}
          ref={(el) => {
            cells.current[i] = el;
          }}
          className="code-cells__cell"
          aria-label={`Digit ${i + 1}`}
          inputMode="numeric"
          autoComplete={i === 0 ? 'one-time-code' : 'off'}
          maxLength={length}
          value={d}
          disabled={disabled}
          onChange={(e) => {
            // A digit typed beside the one standing in the cell replaces it.
            const v = e.target.value;
            put(i, v.length === 2 && d && v.includes(d) ? v.replace(d, '') || d : v);
          }}
          onKeyDown={onKeyDown(i)}
          onPaste={onPaste(i)}
          onFocus={(e) => e.target.select()}
        />
      ))}
    </div>
  );
}
